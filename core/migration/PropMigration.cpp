/*
 * Fills a kx::data::PropDocument from an old prop document by overriding steps of
 * Zel6Zel7DocumentMigration. Migrate has to run first, since it creates the message that
 * ConvertRoot, the grouping walk and WriteDocument all use through props_. The array named
 * "groups" leads to the slide groupings, and a display slide found there becomes one cue with a
 * prop action whose base slide is filled by the shared slide conversions. A nonzero result from a
 * grouping or from those slide conversions stops the walk and is handed up unchanged.
 */
#include "core/migration/PropMigration.h"

#include "action.pb.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/XmlAttribute.h"
#include "cue.pb.h"
#include "propDocument.pb.h"
#include "propSlide.pb.h"

namespace zel {

Zel6Zel7PropDocumentMigration::Zel6Zel7PropDocumentMigration() = default;

// Close runs while props_ still exists, because members are destroyed only after the destructor
// body.
Zel6Zel7PropDocumentMigration::~Zel6Zel7PropDocumentMigration() { Close(); }

ZelMigrationResult Zel6Zel7PropDocumentMigration::Migrate(const char* inputPath,
                                                          const char* outputPath,
                                                          const IEffectCatalog* effects,
                                                          MessageLog* log) {
    // Made before the base class runs, since the overrides dereference props_ without a check. A
    // second call starts from an empty message instead of adding to the earlier cues.
    props_ = std::make_unique<kx::data::PropDocument>();
    return Zel6Zel7DocumentMigration::Migrate(inputPath, outputPath, effects, log);
}

ZelMigrationResult Zel6Zel7PropDocumentMigration::WriteDocument(MessageLog* log) {
    return WriteMessage(*props_, log);
}

ZelMigrationResult Zel6Zel7PropDocumentMigration::ConvertRoot(MessageLog* log) {
    FillApplicationInfo(props_->mutable_application_info(), log);
    return Zel6Zel7DocumentMigration::ConvertRoot(log);
}

ZelMigrationResult Zel6Zel7PropDocumentMigration::ConvertDisplaySlideToCue(const xmlNode*,
                                                                           MessageLog*) {
    return kMigrationContentMalformed;  // a prop slide is only taken from a grouping
}

ZelMigrationResult Zel6Zel7PropDocumentMigration::ConvertArrays(const xmlNode* node,
                                                                MessageLog* log) {
    const XmlAttribute name(node, "kxXMLIvarName");
    if (!name.HasValue()) {
        LogError("Found an array without a kxXMLIvarName %s", NodeName(node));
        return kMigrationContentMalformed;
    }
    if (!name.Equals("groups")) {
        return Zel6Zel7DocumentMigration::ConvertArrays(node, log);
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "KXSlideGrouping")) {
            LogWarning("Found an invalid child in a grouping array with name %s",
                       NodeName(child));
            // A stray child costs a warning, not the document. Whitespace between elements, which
            // libxml2 keeps as text nodes by default, takes this path too.
            continue;
        }
        if (const ZelMigrationResult result = ConvertGrouping(child, log); result != 0) {
            return result;
        }
    }
    return 0;
}

ZelMigrationResult Zel6Zel7PropDocumentMigration::ConvertGrouping(const xmlNode* grouping,
                                                                  MessageLog* log) {
    const xmlNode* child = grouping->children;
    while (child != nullptr) {
        if (NodeNameIs(child, "array")) {
            const XmlAttribute name(child, "kxXMLIvarName");
            if (!name.HasValue()) {
                LogError("Found an array of elements without a propert IvarName");
                return kMigrationContentMalformed;
            }
            if (name.Equals("slides")) {
                // Steps down into the array without recursion. The walk does not climb back, so it
                // ends with the last slide of this array.
                child = child->children;
                continue;
            }
        } else if (NodeNameIs(child, "KXDisplaySlide")) {
            if (const ZelMigrationResult result =
                    ConvertPropDisplaySlide(child, props_->add_cues(), log);
                result != 0) {
                return result;
            }
        }
        child = child->next;
    }
    return 0;
}

ZelMigrationResult Zel6Zel7PropDocumentMigration::ConvertPropDisplaySlide(const xmlNode* node,
                                                                          kx::data::Cue* cue,
                                                                          MessageLog* log) {
    // Has to come first, because the action below copies the cue's name.
    ConvertDisplaySlideIdentity(node, cue);
    auto* action = cue->add_actions();
    action->set_name(cue->name());
    // The action needs an identity of its own, as the cue already holds the UUID of the old slide.
    action->mutable_uuid()->set_string(NewUUIDString());
    ConvertSlideCueAttributes(node, action, log, cue);
    action->set_type(kx::data::Action::ACTION_TYPE_PROP_SLIDE);
    auto* prop = action->mutable_slide()->mutable_prop();
    if (const ZelMigrationResult result =
            ConvertSlideAttributes(prop->mutable_base_slide(), cue, node, log);
        result != 0) {
        return result;
    }
    // Runs after ConvertSlideAttributes, which sets the slide size that bezier path elements take
    // as their bounds. The cue goes along so that media cues on the slide become further actions
    // behind the prop action.
    if (const ZelMigrationResult result =
            ConvertSlideArrays(node, prop->mutable_base_slide(), 0.0, cue, log);
        result != 0) {
        return result;
    }
    // With several transitions the last one stays, because ConvertTransition clears its target
    // first.
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (NodeNameIs(child, "KXTransition")) {
            if (const ZelMigrationResult result =
                    ConvertTransition(child, prop->mutable_transition(), log);
                result != 0) {
                return result;
            }
        }
    }
    return 0;
}

}  // namespace zel
