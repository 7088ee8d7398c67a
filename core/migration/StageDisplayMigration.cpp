/*
 * Converts an XML document of stage display layouts into a Stage_Document protobuf. Migrate
 * creates the empty document, ConvertRoot fills it layout by layout, and WriteDocument hands it to
 * the base class for output. Each layout becomes a slide, and each enabled configuration node
 * becomes an element on it, whose data link says what the element shows. AddConfigurationElement
 * builds the part common to all elements, and the Convert...Configuration methods add the link and
 * the text style. Unexpected nodes are logged and skipped, while a non-zero result is passed
 * straight up and ends the conversion.
 */
#include "core/migration/StageDisplayMigration.h"

#include <cmath>

#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/ValueFormats.h"
#include "core/migration/XmlAttribute.h"
#include "slide.pb.h"
#include "stage.pb.h"
#include "timers.pb.h"

namespace zel {
namespace {

using kx::data::Slide_Element;
using kx::data::Slide_Element_DataLink;

// Stands in for a missing unitFrame. On the 1920 by 1080 slide it becomes origin 0, 0 and size
// 1920 by 1080.
constexpr const char* kWholeSlide = "{{0.0, 0.0}, {1.0, 1.0}}";
// Written in the form ParseColor reads, because it goes through the same call as a colour from the
// document.
constexpr const char* kFlashColor = "0.135 1 0.025 1";

// The source stores these as displayMode 0, 1 and 2, in this order.
enum class DisplayMode { kText, kImage, kLive };

// Shared by the video countdown and the named timers, so both show time in the same style.
void SetTimerFormat(kx::data::Timer_Format* format) {
    format->set_hour(kx::data::Timer_Format::STYLE_REMOVE_LONG);
    format->set_minute(kx::data::Timer_Format::STYLE_SHORT);
    format->set_second(kx::data::Timer_Format::STYLE_LONG);
    format->set_millisecond(kx::data::Timer_Format::STYE_NONE);
    format->set_is_wall_clock_time(false);
}

// Cuts the text before the first comma off into field and drops the comma: "0.5, 0.25" leaves
// "0.5" in field and " 0.25" in text. Without a comma it returns false and changes neither string.
bool SplitAtComma(std::string& text, std::string* field) {
    const std::size_t at = text.find(',');
    if (at == std::string::npos) {
        return false;
    }
    *field = text.substr(0, at);
    text.erase(0, at + 1);
    return true;
}

}  // namespace

// Turns fractions of the slide into slide units. With a 1920 by 1080 slide, "{{0.5, 0.25}, {0.5,
// 0.5}}" gives origin 960, 270 and size 960 by 540. The slide's size must already be set, since it
// is the multiplier. The rect is written only after all four numbers have parsed, so a failure
// leaves it as it was.
int ParseUnitRect(kx::data::Graphics_Rect* rect, const kx::data::Slide& slide,
                  const std::string& text) {
    std::string rest = text;
    // The braces are simply removed, so their nesting is not checked; only the order of the four
    // numbers counts.
    ReplaceAll(rest, "{", "");
    ReplaceAll(rest, "}", "");
    std::string parts[4];
    static const char* const kNames[4] = {"x", "y", "width", "height"};
    // Three splits suffice for four values, as the last one need not be followed by a comma.
    for (int i = 0; i < 3; ++i) {
        const std::string left = rest;
        if (!SplitAtComma(rest, &parts[i])) {
            LogError("Failed to parse %s value from unit rect string %s", kNames[i], left.c_str());
            return kMigrationContentMalformed;
        }
    }
    // Text after a further comma is ignored: "0,0,1,1,7" still gives a height of 1.
    parts[3] = rest.substr(0, rest.find(','));
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool consumed = false;
        values[i] = ReadDouble(parts[i].c_str(), &consumed);
        // Infinity and NaN may parse as numbers but would spoil the bounds, so they are refused
        // too. Negative values and values above 1 pass unchanged.
        if (!consumed || !std::isfinite(values[i])) {
            LogError("Failed to parse %s value from unit rect string %s", kNames[i],
                     text.c_str());
            return kMigrationContentMalformed;
        }
    }
    const double width = slide.size().width();
    const double height = slide.size().height();
    rect->mutable_origin()->set_x(values[0] * width);
    rect->mutable_origin()->set_y(values[1] * height);
    rect->mutable_size()->set_width(values[2] * width);
    rect->mutable_size()->set_height(values[3] * height);
    return 0;
}

Zel6Zel7StageDisplayDocumentMigration::Zel6Zel7StageDisplayDocumentMigration() = default;

Zel6Zel7StageDisplayDocumentMigration::~Zel6Zel7StageDisplayDocumentMigration() { Close(); }

ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::Migrate(const char* inputPath,
                                                                  const char* outputPath,
                                                                  const IEffectCatalog* effects,
                                                                  MessageLog* log) {
    // ConvertRoot and WriteDocument dereference stage_, so it has to exist before the base class
    // runs. A fresh document for each call also keeps layouts from an earlier run out of this one.
    stage_ = std::make_unique<kx::data::Stage_Document>();
    return Zel6Zel7DocumentMigration::Migrate(inputPath, outputPath, effects, log);
}

ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::WriteDocument(MessageLog* log) {
    return WriteMessage(*stage_, log);
}

ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::ConvertRoot(MessageLog* log) {
    FillApplicationInfo(stage_->mutable_application_info(), log);
    return ConvertArrays(root_, log);
}

ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::ConvertArrays(const xmlNode* node,
                                                                        MessageLog* log) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        // An unknown child costs only a warning; the layouts around it are still converted.
        if (!NodeNameIs(child, "KXStageDisplayLayout")) {
            LogWarning("Found a child item we were not expecting %s", NodeName(child));
            continue;
        }
        // The layout is added to the document before it is converted, so after a failure stage_
        // holds a partly filled layout.
        if (const ZelMigrationResult result =
                ConvertStageDisplayLayout(child, stage_->add_layouts(), log);
            result != 0) {
            return result;
        }
    }
    return 0;
}

// The scale behaviour is set after the base adjustment so that this value is the one that stays.
void Zel6Zel7StageDisplayDocumentMigration::AdjustElement(Slide_Element* element, bool isText) {
    Zel6Zel7DocumentMigration::AdjustElement(element, isText);
    element->mutable_element()->mutable_text()->set_scale_behavior(
        kx::data::Graphics_Text::SCALE_BEHAVIOR_SCALE_FONT_DOWN);
}

ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::ConvertStageDisplayLayout(
    const xmlNode* node, kx::data::Stage_Layout* layout, MessageLog*) {
    // The layout gets a new id of its own, while the id found in the source goes to the slide
    // inside it.
    layout->mutable_uuid()->set_string(NewUUIDString());
    auto* slide = layout->mutable_slide();
    const XmlAttribute uuid(node, "uuid");
    if (uuid.IsUUIDString()) {
        slide->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Couldn't find a uuid on a stage display layout. Generating new UUID.");
        slide->mutable_uuid()->set_string(NewUUIDString());
    }
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        layout->set_name(name.Value());
    } else {
        LogError("Couldn't find a name on a stage display layout");
    }
    // The size has to be set before the children are converted, because ParseUnitRect scales every
    // frame by it.
    slide->mutable_size()->set_width(1920.0);
    slide->mutable_size()->set_height(1080.0);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        ZelMigrationResult result = 0;
        if (NodeNameIs(child, "KXStageDisplayTextViewConfiguration")) {
            result = ConvertTextViewConfiguration(child, layout);
        } else if (NodeNameIs(child, "KXStageDisplayViewConfiguration")) {
            result = ConvertViewConfiguration(child, layout);
        } else if (NodeNameIs(child, "KXStageDisplayMessageTextViewConfiguration")) {
            result = ConvertMessageTextViewConfiguration(child, layout);
        } else if (NodeNameIs(child, "array")) {
            // Inside an array, the node name used elsewhere for text views stands for a timer, so
            // the same name leads to a different converter here. The loop condition stops at the
            // first item that fails, and the check below returns that result.
            for (const xmlNode* item = child->children; item != nullptr && result == 0;
                 item = item->next) {
                if (NodeNameIs(item, "KXStageDisplayTextViewConfiguration")) {
                    result = ConvertTimerTextViewConfiguration(item, layout);
                } else {
                    LogWarning("Found a child item we were not expecting in a stage display "
                               "layout node %s",
                               NodeName(item));
                }
            }
        } else {
            LogWarning("Found a child item we were not expecting in a stage display layout node %s",
                       NodeName(child));
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Adds the element with the name, bounds, id and rectangular path that every kind of configuration
// needs. A disabled configuration returns 0 with *out left null, so callers must test both the
// result and the pointer before they go on. *out is set only at the very end, and a malformed
// frame returns an error with the new element already on the slide.
ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::AddConfigurationElement(
    const xmlNode* node, kx::data::Stage_Layout* layout, Slide_Element** out) {
    *out = nullptr;
    if (!XmlAttribute(node, "enabled").AsBool()) {
        return 0;
    }
    auto* slide = layout->mutable_slide();
    auto* element = slide->add_elements();
    auto* graphics = element->mutable_element();
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        graphics->set_name(name.Value());
    } else {
        LogError("Couldn't find a name on a stage display layout configuration");
    }
    const XmlAttribute frame(node, "unitFrame");
    if (!frame.HasValue()) {
        LogError("Couldn't find the frame on a stage display layout configuration");
    }
    // A missing frame is logged and then covers the whole slide, but a frame that is present and
    // malformed is an error.
    if (const int result = ParseUnitRect(graphics->mutable_bounds(), *slide,
                                         frame.HasValue() ? frame.Value() : kWholeSlide);
        result != 0) {
        return result;
    }
    graphics->mutable_uuid()->set_string(NewUUIDString());
    graphics->set_opacity(1.0);
    auto* path = graphics->mutable_path();
    path->mutable_shape()->set_type(kx::data::Graphics_Path_Shape::TYPE_RECTANGLE);
    // The corners are listed in order around the unit square, so joining them in turn and closing
    // the path gives a rectangle. The path stays in unit coordinates; the slide-sized values are
    // in the bounds.
    static const double kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& corner : kCorners) {
        auto* point = path->add_points();
        // Both control points sit on the corner itself, which keeps the edges straight.
        for (auto* p : {point->mutable_point(), point->mutable_q0(), point->mutable_q1()}) {
            p->set_x(corner[0]);
            p->set_y(corner[1]);
        }
        point->set_curved(false);
    }
    path->set_closed(true);
    *out = element;
    return 0;
}

// Key selects the data link, and displayMode matters only for currentSlide and nextSlide. Text
// elements go through AdjustElement and end with ConvertTextAttributes; image and live elements
// skip both. A missing or unknown key is an error here, unlike in ConvertViewConfiguration.
ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::ConvertTextViewConfiguration(
    const xmlNode* node, kx::data::Stage_Layout* layout) {
    Slide_Element* element = nullptr;
    if (const ZelMigrationResult result = AddConfigurationElement(node, layout, &element);
        result != 0 || element == nullptr) {
        return result;
    }
    const XmlAttribute key(node, "Key");
    if (!key.HasValue()) {
        LogError("Couldn't find a key representing the type on a stage display layout "
                 "configuration");
        return kMigrationContentMalformed;
    }
    auto* link = element->add_data_links();
    const XmlAttribute modeText(node, "displayMode");
    // The image mode holds when displayMode is missing or outside 0 to 2, so a value of 3 is
    // logged and treated as 1.
    DisplayMode mode = DisplayMode::kImage;
    const int32_t modeValue = modeText.AsInt();
    if (modeText.HasValue() && modeValue >= 0 && modeValue <= 2) {
        mode = modeValue == 0 ? DisplayMode::kText
               : modeValue == 1 ? DisplayMode::kImage
                                : DisplayMode::kLive;
    } else {
        LogError("Couldn't find a displayMode representing the display type on a stage display "
                 "layout configuration");
    }
    // Sets up the element as text and links it to the text or the notes of the given slide. The
    // slide keys in text mode and both notes keys share it.
    const auto slideText = [&](Slide_Element_DataLink::SlideSourceType source, bool notes) {
        AdjustElement(element, true);
        auto* text = link->mutable_slide_text();
        text->set_source_slide(source);
        text->set_source_option(notes ? kx::data::Slide_Element_DataLink_SlideText::TEXT_SOURCE_OPTION_NOTES
                                      : kx::data::Slide_Element_DataLink_SlideText::TEXT_SOURCE_OPTION_TEXT);
    };
    const auto current = Slide_Element_DataLink::SLIDE_SOURCE_TYPE_CURRENT_SLIDE;
    const auto next = Slide_Element_DataLink::SLIDE_SOURCE_TYPE_NEXT_SLIDE;
    bool isText = true;
    if (key.Equals("currentSlide") || key.Equals("nextSlide")) {
        // Image and text modes work for either slide; live mode is accepted only for the current
        // one.
        const auto source = key.Equals("currentSlide") ? current : next;
        if (mode == DisplayMode::kImage) {
            link->mutable_slide_image()->set_source_slide(source);
            isText = false;
        } else if (mode == DisplayMode::kText) {
            slideText(source, false);
        } else if (source == current) {
            // Live output is linked as a screen, under this fixed id rather than one read from the
            // document.
            link->mutable_output_screen()->mutable_screen_id()->set_string("LIVE-SLIDE-MIGRATION");
            auto* fill = element->mutable_element()->mutable_fill();
            // Calling mutable_color() marks the colour as present with its default channel values;
            // nothing from the source sets it.
            fill->mutable_color();
            fill->set_enable(true);
            isText = false;
        } else {
            LogError("We don't allow for live slide on a next slide in zel6");
            return kMigrationContentMalformed;
        }
    } else if (key.Equals("currentSlideNotes")) {
        slideText(current, true);
    } else if (key.Equals("nextSlideNotes")) {
        slideText(next, true);
    } else if (key.Equals("clock")) {
        AdjustElement(element, true);
        auto* clock = link->mutable_clock_text();
        // The placeholder is stored literally; nothing is substituted during the conversion.
        clock->set_clock_format_string("${clock}");
        auto* format = clock->mutable_format();
        format->set_date_type(kx::data::Clock_Format::DATE_FORMATTER_STYLE_NONE);
        format->set_time_format(kx::data::Clock_Format::DATE_FORMATTER_STYLE_SHORT);
        format->set_military_time_enabled(false);
    } else if (key.Equals("videoCountdown")) {
        AdjustElement(element, true);
        auto* countdown = link->mutable_video_countdown();
        countdown->set_timer_format_string("${timer}");
        SetTimerFormat(countdown->mutable_timer_format());
    } else {
        LogError("We have a stage display key thats not accepted by text, key == %s",
                 key.Value().c_str());
        return kMigrationContentMalformed;
    }
    // Only text elements have a style to read, so images and live output finish here.
    if (!isText) {
        return 0;
    }
    return ConvertTextAttributes(node, element->mutable_element()->mutable_text()->mutable_attributes());
}

ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::ConvertViewConfiguration(
    const xmlNode* node, kx::data::Stage_Layout* layout) {
    Slide_Element* element = nullptr;
    if (const ZelMigrationResult result = AddConfigurationElement(node, layout, &element);
        result != 0 || element == nullptr) {
        return result;
    }
    const XmlAttribute key(node, "Key");
    // The element stays on the slide without a data link, and the conversion carries on.
    if (!key.HasValue()) {
        LogError("Couldn't find a key representing the type on a stage display layout "
                 "configuration");
        return 0;
    }
    // The link is added before the key is examined, so a key other than these two leaves an empty
    // link. For the known keys, the mutable_ call alone selects the link type, as there are no
    // further values to set.
    auto* link = element->add_data_links();
    if (key.Equals("chordChart")) {
        link->mutable_chord_chart();
    } else if (key.Equals("pcoLive")) {
        link->mutable_pco_live();
    }
    auto* fill = element->mutable_element()->mutable_fill();
    fill->mutable_color();
    fill->set_enable(true);
    return 0;
}

ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::ConvertMessageTextViewConfiguration(
    const xmlNode* node, kx::data::Stage_Layout* layout) {
    Slide_Element* element = nullptr;
    if (const ZelMigrationResult result = AddConfigurationElement(node, layout, &element);
        result != 0 || element == nullptr) {
        return result;
    }
    AdjustElement(element, true);
    auto* message = element->add_data_links()->mutable_stage_message();
    const XmlAttribute flash(node, "flashOnChange");
    if (!flash.HasValue()) {
        LogError("Couldn't get if the stage message element should flash on change");
    }
    // Flashing is on unless the source says otherwise; a missing attribute is logged and counts as
    // true.
    message->set_should_flash(flash.HasValue() ? flash.AsBool() : true);
    const XmlAttribute color(node, "flashColor");
    if (!color.HasValue() || color.Value().empty()) {
        LogError("Couldn't get the stage message flash color");
    }
    // The tests run from left to right, so ParseColor sees only a non-empty value. A missing,
    // empty or unreadable colour falls back to kFlashColor instead of failing the layout.
    if (!color.HasValue() || color.Value().empty() ||
        ParseColor(message->mutable_flash_color(), color.Value()) != 0) {
        ParseColor(message->mutable_flash_color(), kFlashColor);
    }
    return ConvertTextAttributes(node, element->mutable_element()->mutable_text()->mutable_attributes());
}

// Called for the items of a layout's array. Takes the same steps as the stage message converter,
// but links the element to a timer.
ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::ConvertTimerTextViewConfiguration(
    const xmlNode* node, kx::data::Stage_Layout* layout) {
    Slide_Element* element = nullptr;
    if (const ZelMigrationResult result = AddConfigurationElement(node, layout, &element);
        result != 0 || element == nullptr) {
        return result;
    }
    AdjustElement(element, true);
    auto* timer = element->add_data_links()->mutable_timer_text();
    SetTimerFormat(timer->mutable_timer_format());
    // The timer id is newly generated, so the name below is what ties the element to the source's
    // timer.
    timer->mutable_timer_uuid()->set_string(NewUUIDString());
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        timer->set_timer_name(name.Value());
    } else {
        LogError("Couldn't get the timer name from a timer element on the stage display");
    }
    return ConvertTextAttributes(node, element->mutable_element()->mutable_text()->mutable_attributes());
}

// Reads the style that slide text, clocks, countdowns, messages and timers have in common. A
// missing or empty textColor leaves the fill unset, but one that ParseColor rejects is returned as
// an error, with no fallback as there is for the flash colour.
ZelMigrationResult Zel6Zel7StageDisplayDocumentMigration::ConvertTextAttributes(
    const xmlNode* node, kx::data::Graphics_Text_Attributes* attributes) {
    const XmlAttribute color(node, "textColor");
    if (color.HasValue() && !color.Value().empty()) {
        if (const int result = ParseColor(attributes->mutable_text_solid_fill(), color.Value());
            result != 0) {
            return result;
        }
    }
    const XmlAttribute alignment(node, "textAlignment");
    // Without textAlignment the paragraph style is not touched at all, so the line height is left
    // unset as well.
    if (alignment.HasValue()) {
        auto* paragraph = attributes->mutable_paragraph_style();
        paragraph->set_line_height_multiple(1.0);
        const int32_t value = alignment.AsInt();
        // Values 0 to 4 are cast directly, so the source's numbering has to agree with the
        // protobuf enum. Anything else is centred: 7 or -1 gives ALIGNMENT_CENTER.
        paragraph->set_alignment(static_cast<kx::data::Graphics_Text_Attributes_Alignment>(
            value >= 0 && value <= 4 ? value
                                     : kx::data::Graphics_Text_Attributes::ALIGNMENT_CENTER));
    }
    const XmlAttribute size(node, "fontSize");
    // The size falls back to 200 when fontSize is absent, and the font name is fixed whatever the
    // source holds.
    attributes->mutable_font()->set_size(size.HasValue() ? size.AsDouble() : 200.0);
    attributes->mutable_font()->set_name("Arial");
    return 0;
}

}  // namespace zel
