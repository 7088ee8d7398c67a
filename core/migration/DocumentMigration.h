#pragma once

#include <cstdint>
#include <string>

#include <libxml/tree.h>

#include "core/migration/EffectCatalog.h"
#include "core/migration/MigrateDocument.h"
#include "core/migration/SafeXml.h"

namespace google::protobuf {
class MessageLite;
}
namespace kx::data {
class Action;
class Action_Label;
class Action_MediaType;
class ApplicationInfo;
class Cue;
class Effect;
class Effect_EffectVariable;
class Graphics_Element;
class Graphics_Point;
class Graphics_Size;
class Graphics_Text;
class Media;
class Media_DrawingProperties;
class Slide;
class Slide_Element;
class Transition;
}  // namespace kx::data

namespace zel {

using ZelMigrationResult = int32_t;

// A size text of an old document, "{w, h}", into `size`; -4 with a message and `size` untouched
// when either part holds no number.
ZelMigrationResult ParseSizeText(kx::data::Graphics_Size* size, std::string text);

// The shared frame of every converter: parse, convert the root, write. Derived converters own
// their output document and override the steps their document kind needs. One converter
// converts one document on one thread.
class Zel6Zel7DocumentMigration {
public:
    Zel6Zel7DocumentMigration() = default;
    virtual ~Zel6Zel7DocumentMigration();
    Zel6Zel7DocumentMigration(const Zel6Zel7DocumentMigration&) = delete;
    Zel6Zel7DocumentMigration& operator=(const Zel6Zel7DocumentMigration&) = delete;

    virtual ZelMigrationResult Migrate(const char* inputPath, const char* outputPath,
                                       const IEffectCatalog* effects, MessageLog* log);

    // The file name of the input path without its extension; "/" and "\" both separate folders.
    std::string GetDocumentName() const;
    static std::string DocumentNameFromPath(const std::string& path);

    // Platform, OS version, application and its version 7.0.0.
    static void FillApplicationInfo(kx::data::ApplicationInfo* info, MessageLog* log);

protected:
    virtual ZelMigrationResult WriteDocument(MessageLog* log);
    virtual void Close();
    virtual ZelMigrationResult ConvertRoot(MessageLog* log);
    virtual ZelMigrationResult ConvertChildNodes(const xmlNode* node, MessageLog* log);
    virtual ZelMigrationResult ConvertArrays(const xmlNode* node, MessageLog* log);
    virtual ZelMigrationResult ConvertDisplaySlide(const xmlNode* array, kx::data::Slide* slide,
                                                   double value, bool flag, MessageLog* log);
    virtual ZelMigrationResult ConvertDisplaySlideToCue(const xmlNode* node, MessageLog* log);
    virtual ZelMigrationResult ConvertSlideTimerCue(const xmlNode* node, kx::data::Cue* cue,
                                                    MessageLog* log);
    virtual void AdjustElement(kx::data::Slide_Element* element, bool isText);

    // Serializes `document` and puts it at the output path in one piece.
    ZelMigrationResult WriteMessage(const google::protobuf::MessageLite& document,
                                    MessageLog* log);

    // Display slides.
    // The cue's UUID (a new one when the node has none) and name from a display slide node.
    static void ConvertDisplaySlideIdentity(const xmlNode* node, kx::data::Cue* cue);
    ZelMigrationResult ConvertSlideAttributes(kx::data::Slide* slide, kx::data::Cue* cue,
                                              const xmlNode* node, MessageLog* log);
    ZelMigrationResult ConvertSlideCueAttributes(const xmlNode* node, kx::data::Action* action,
                                                 MessageLog* log, kx::data::Cue* cue);
    ZelMigrationResult ConvertActionLabel(kx::data::Action_Label* label, const xmlNode* node);
    ZelMigrationResult ConvertSlideArrays(const xmlNode* node, kx::data::Slide* slide,
                                          double value, kx::data::Cue* cue, MessageLog* log);

    // Cues. A failing cue of a cue list loses its action, not the list.
    ZelMigrationResult ConvertCue(const xmlNode* array, kx::data::Cue* cue, MessageLog* log);
    ZelMigrationResult ConvertCueHeader(const xmlNode* node, kx::data::Action* action,
                                        MessageLog* log);
    ZelMigrationResult ConvertMediaCue(const xmlNode* node, kx::data::Action* action,
                                       kx::data::Cue* cue, MessageLog* log);
    ZelMigrationResult ConvertAudioCue(const xmlNode* node, kx::data::Action* action,
                                       kx::data::Cue* cue, MessageLog* log);
    ZelMigrationResult ConvertLiveVideoCue(const xmlNode* node, kx::data::Action* action,
                                           MessageLog* log);

    // Media. `element` is the slide element holding the media, null for the media of a cue.
    ZelMigrationResult ConvertImageElement(const xmlNode* node, kx::data::Slide_Element* element,
                                           kx::data::Media* media, MessageLog* log);
    ZelMigrationResult ConvertVideoElement(const xmlNode* node, kx::data::Cue* cue,
                                           kx::data::Slide_Element* element,
                                           kx::data::Media* media, MessageLog* log);
    ZelMigrationResult ConvertLiveVideoElement(const xmlNode* node,
                                               kx::data::Slide_Element* element,
                                               kx::data::Media* media, MessageLog* log);
    ZelMigrationResult ConvertAudioElement(const xmlNode* node,
                                           kx::data::Action_MediaType* mediaAction,
                                           kx::data::Cue* cue, MessageLog* log);
    ZelMigrationResult ConvertDrawingProperties(const xmlNode* node,
                                                kx::data::Slide_Element* element,
                                                kx::data::Media_DrawingProperties* drawing,
                                                MessageLog* log);
    ZelMigrationResult ConvertCustomScale(const xmlNode* node, kx::data::Slide_Element* element,
                                          kx::data::Media_DrawingProperties* drawing);

    // Elements. `elementClass` is the class the element's name stands for.
    ZelMigrationResult ConvertElementContent(const xmlNode* node, int elementClass,
                                             kx::data::Slide* slide,
                                             kx::data::Slide_Element* element, MessageLog* log);
    ZelMigrationResult ConvertShapeElement(const xmlNode* node, kx::data::Slide* slide,
                                           kx::data::Slide_Element* element, bool isText,
                                           MessageLog* log);
    ZelMigrationResult ConvertBezelRadius(const xmlNode* node, kx::data::Slide_Element* element);
    ZelMigrationResult ConvertTextElement(const xmlNode* node, kx::data::Graphics_Text* text);
    ZelMigrationResult ConvertLineFill(const xmlNode* node, kx::data::Graphics_Element* element);
    void ConvertTextSource(const xmlNode* node, kx::data::Slide_Element* element);
    ZelMigrationResult ConvertRTFText(const xmlNode* node, std::string rtf,
                                      kx::data::Graphics_Text* text);
    ZelMigrationResult ConvertTextCrawler(const xmlNode* node, kx::data::Slide_Element* element);
    ZelMigrationResult ConvertCrawlerText(const xmlNode* node, kx::data::Slide_Element* element);
    ZelMigrationResult ConvertBezierPathElement(const xmlNode* node,
                                                kx::data::Graphics_Element* element);
    ZelMigrationResult ConvertBezierPoints(const xmlNode* array,
                                           kx::data::Graphics_Element* element);
    static ZelMigrationResult ParsePoint(std::string text, kx::data::Graphics_Point* point,
                                         double width, double height);
    ZelMigrationResult ConvertHTMLElement(const xmlNode* node, kx::data::Slide_Element* element);

    // Transitions and effects.
    ZelMigrationResult ConvertTransition(const xmlNode* node, kx::data::Transition* transition,
                                         MessageLog* log);
    ZelMigrationResult ConvertTextRevealBuild(const xmlNode* node,
                                              kx::data::Slide_Element* element, MessageLog* log);
    ZelMigrationResult ConvertEffects(const xmlNode* array,
                                      kx::data::Media_DrawingProperties* drawing,
                                      MessageLog* log);
    ZelMigrationResult ConvertEffect(const xmlNode* node, kx::data::Effect* effect,
                                     MessageLog* log);
    ZelMigrationResult ConvertEngineEffect(kx::data::Effect* effect,
                                           const EffectDescription& description,
                                           const xmlNode* valueNode, MessageLog* log);

    const char* inputPath_ = nullptr;
    const char* outputPath_ = nullptr;
    XmlDocumentPtr document_;
    const xmlNode* root_ = nullptr;
    const IEffectCatalog* effects_ = nullptr;
    // Set when the document holds content this engine cannot convert (yet) or that is over a
    // limit; the document then fails as a whole rather than coming across with pieces missing.
    bool failWhole_ = false;
};

}  // namespace zel
