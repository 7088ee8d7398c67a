/*
 * Turns the display slides of old templates into slides of one Template_Document. Migrate creates
 * that document and hands control to the base class, whose hooks are overridden here to fill and
 * write it. ConvertDisplaySlideToCue adds one template slide per node and leaves its attributes
 * and elements to the inherited converters.
 */
#include "core/migration/TemplateMigration.h"

#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/XmlAttribute.h"
#include "slide.pb.h"
#include "template.pb.h"

namespace zel {

Zel6Zel7TemplateDocumentMigration::Zel6Zel7TemplateDocumentMigration() = default;

Zel6Zel7TemplateDocumentMigration::~Zel6Zel7TemplateDocumentMigration() { Close(); }

ZelMigrationResult Zel6Zel7TemplateDocumentMigration::Migrate(const char* inputPath,
                                                              const char* outputPath,
                                                              const IEffectCatalog* effects,
                                                              MessageLog* log) {
    // The overrides below dereference document_out_, so it must exist before the base class runs.
    // Another call replaces the document, and a pointer got earlier from Document() is then
    // dangling.
    document_out_ = std::make_unique<kx::data::Template_Document>();
    return Zel6Zel7DocumentMigration::Migrate(inputPath, outputPath, effects, log);
}

ZelMigrationResult Zel6Zel7TemplateDocumentMigration::WriteDocument(MessageLog* log) {
    return WriteMessage(*document_out_, log);
}

ZelMigrationResult Zel6Zel7TemplateDocumentMigration::ConvertRoot(MessageLog* log) {
    FillApplicationInfo(document_out_->mutable_application_info(), log);
    return Zel6Zel7DocumentMigration::ConvertRoot(log);
}

void Zel6Zel7TemplateDocumentMigration::AdjustElement(kx::data::Slide_Element* element,
                                                      bool isText) {
    // This overwrites the whole info value instead of adding bits to it; a text element ends up
    // with both flags.
    element->set_info(kx::data::Slide_Element::INFO_IS_TEMPLATE_ELEMENT |
                      (isText ? kx::data::Slide_Element::INFO_IS_TEXT_ELEMENT : 0));
}

ZelMigrationResult Zel6Zel7TemplateDocumentMigration::ConvertDisplaySlideToCue(const xmlNode* node,
                                                                               MessageLog* log) {
    auto* slide = document_out_->add_slides();
    auto* base = slide->mutable_base_slide();
    // A present but empty label counts and gives an empty name; a missing one is logged and
    // conversion goes on.
    if (const XmlAttribute label(node, "label"); label.HasValue()) {
        slide->set_name(label.Value());
    } else {
        LogError("Missing attribute label for displaySlideNode");
    }
    const XmlAttribute uuid(node, "UUID");
    // The test looks at length 36 only, so a missing attribute and a 38-character braced one both
    // get a new UUID.
    if (uuid.IsUUIDString()) {
        base->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Missing attribute uuid for displaySlideNode. Will generate UUID.");
        base->mutable_uuid()->set_string(NewUUIDString());
    }
    // The slide's size first: path elements are laid out in it.
    if (const ZelMigrationResult result = ConvertSlideAttributes(base, nullptr, node, log);
        result != 0) {
        return result;
    }
    return ConvertSlideArrays(node, base, 0.0, nullptr, log);
}

}  // namespace zel
