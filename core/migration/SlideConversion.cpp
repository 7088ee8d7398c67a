// Display slides, their elements, builds and transitions: the conversions every document kind
// with slides shares.
#include <algorithm>
#include <cmath>
#include <vector>

#include "action.pb.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "core/migration/DocumentMigration.h"
#include "core/migration/ValueFormats.h"
#include "core/migration/XmlAttribute.h"
#include "cue.pb.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"

namespace zel {
namespace {

using kx::data::Slide_Element;
using kx::data::Slide_Element_Build;

// Goes through ConvertElementContent as an int, because a class header cannot name a type from
// this unnamed namespace. Both casts are in this file and the number is not stored in the
// document.
enum class ElementClass { kShape, kText, kTextCrawler, kBezierPath, kHtml, kImage, kVideo, kLive };

struct ElementKind {
    const char* name;
    ElementClass kind;
    // Read only for AdjustElement. ConvertElementContent works out its own text flag from the
    // class, so a new kind of text element has to be entered in both places.
    bool isText;
};

// The element names that count as slide content. ConvertDisplaySlide skips a node whose name is
// not listed, so a new kind needs a row here and a branch in ConvertElementContent.
constexpr ElementKind kElementKinds[] = {
    {"KXShapeElement", ElementClass::kShape, false},
    {"KXTextElement", ElementClass::kText, true},
    {"KXTextCrawlerElement", ElementClass::kTextCrawler, true},
    {"KXBezierPathElement", ElementClass::kBezierPath, false},
    {"KXHTMLShapeElement", ElementClass::kHtml, false},
    {"KXImageElement", ElementClass::kImage, false},
    {"KXVideoElement", ElementClass::kVideo, false},
    {"KXLiveVideoElement", ElementClass::kLive, false},
};

// The result points into the constant table and stays valid for the whole run. Null means that the
// node is not a slide element, which also covers text nodes between elements.
const ElementKind* FindElementKind(const xmlNode* node) {
    for (const ElementKind& kind : kElementKinds) {
        if (NodeNameIs(node, kind.name)) {
            return &kind;
        }
    }
    return nullptr;
}

// What the second half of ConvertDisplaySlide needs to know about a build. The order can only be
// settled once all elements are read, because builds of one group may sit on different elements.
struct BuildRecord {
    std::string uuid;
    int32_t group = 0;
    // First sort key within a group: 0 starts on click, 1 starts with the slide, 2 follows or
    // joins the previous build without a delay, 3 joins the previous build with a delay.
    int32_t orderKind = 0;
    // Second sort key. It holds the old delay even when the build itself is written with a delay
    // of 0.
    double delay = 0;
    // Points into the slide message. It survives later add_elements calls because a protobuf
    // repeated message field does not move its existing entries.
    Slide_Element_Build* build = nullptr;
};

// Build groups are numbered by the document; a number far beyond any real slide must not size
// an allocation.
constexpr int32_t kMaxBuildGroup = 1023;

// The old numbers run through a three by three grid in reading order with the centre moved to the
// end: 0 is top left, 3 left, 4 right, 8 centre. The value 0 has no case of its own and shares the
// default with unknown numbers.
kx::data::Effect_EffectVariable_EffectDirection_EffectDirection DirectionFromOld(int32_t value) {
    using D = kx::data::Effect_EffectVariable_EffectDirection;
    switch (value) {
    case 1: return D::EFFECT_DIRECTION_TOP;
    case 2: return D::EFFECT_DIRECTION_TOP_RIGHT;
    case 3: return D::EFFECT_DIRECTION_LEFT;
    case 4: return D::EFFECT_DIRECTION_RIGHT;
    case 5: return D::EFFECT_DIRECTION_BOTTOM_LEFT;
    case 6: return D::EFFECT_DIRECTION_BOTTOM;
    case 7: return D::EFFECT_DIRECTION_BOTTOM_RIGHT;
    case 8: return D::EFFECT_DIRECTION_CENTER;
    default: return D::EFFECT_DIRECTION_TOP_LEFT;
    }
}

// Gives the direction mask for an old transition type. 511 has the nine low bits set, 495 is the
// same without bit 4 (511 - 16), and 170 has bits 1, 3, 5 and 7 (2 + 8 + 32 + 128). A type between
// the ranges, such as 118, gives 0, and the caller then leaves the field unset.
uint32_t AvailableDirections(int32_t type) {
    if (type == 9 || (type >= 91 && type <= 109)) {
        return 511;
    }
    if ((type >= 110 && type <= 117) || (type >= 120 && type <= 127) ||
        (type >= 140 && type <= 147)) {
        return 495;
    }
    if (type >= 130 && type <= 133) {
        return 170;
    }
    return 0;
}

const xmlNode* FindEffectVariableNode(const xmlNode* node, const EffectVariableDescription& entry);

// A node has to agree in both name and type. Either of the two names in the description will do,
// but a node without a type attribute does not match, whatever it is called.
bool EffectVariableNodeMatches(const xmlNode* node, const EffectVariableDescription& entry) {
    const XmlAttribute name(node, "name");
    if (!name.HasValue() || (name.Value() != entry.name && name.Value() != entry.secondName)) {
        return false;
    }
    const XmlAttribute type(node, "type");
    return type.HasValue() && type.AsInt() == entry.kind;
}

const xmlNode* FindEffectVariableNode(const xmlNode* node, const EffectVariableDescription& entry) {
    if (NodeNameIs(node, "KXTransition")) {
        return node;
    }
    const xmlNode* child = node->children;
    while (child != nullptr) {
        if (NodeNameIs(child, "array")) {
            const XmlAttribute name(child, "kxXMLIvarName");
            if (!name.HasValue()) {
                return nullptr;
            }
            if (name.Equals("effectVariables")) {
                // Continues inside the array instead of recursing, so the walk ends with the
                // array's last child and does not return to the level above.
                child = child->children;
                continue;
            }
        } else if ((NodeNameIs(child, "KXEffectFloatVariable") ||
                    NodeNameIs(child, "KXEffectColorVariable")) &&
                   EffectVariableNodeMatches(child, entry)) {
            return child;
        }
        child = child->next;
    }
    return nullptr;
}

// Copies the default and limits from the effect description, then the value from the node. A
// number without a value falls back to its default, while a colour without a value or a direction
// without a transition type fails the conversion. A kind outside the enum matches no case and
// returns 0 with nothing added.
int ConvertEffectVariable(kx::data::Effect_EffectVariable* variable,
                          const EffectVariableDescription& entry, const xmlNode* valueNode) {
    const XmlAttribute value(valueNode, "value");
    switch (static_cast<EffectVariableKind>(entry.kind)) {
    case EffectVariableKind::kInt: {
        auto* target = variable->mutable_int_();
        // Descriptions keep their numbers as arrays. Numeric kinds use only the first slot,
        // colours use four, and the conversion to int32_t drops any fraction.
        target->set_default_value(static_cast<int32_t>(entry.defaultValue[0]));
        target->set_min(static_cast<int32_t>(entry.minimum[0]));
        target->set_max(static_cast<int32_t>(entry.maximum[0]));
        if (value.HasValue()) {
            // Stored as the old documents wrote it: the unsigned reading's 32 bits, so values
            // past the signed range wrap instead of saturating.
            target->set_value(static_cast<int32_t>(value.AsUInt()));
        } else {
            LogError("Missing attribute value for KXEffectFloatVariable");
            // Has to come after set_default_value, since it reads the default back from the
            // message.
            target->set_value(target->default_value());
        }
        return 0;
    }
    case EffectVariableKind::kFloat: {
        auto* target = variable->mutable_float_();
        target->set_default_value(entry.defaultValue[0]);
        target->set_min(entry.minimum[0]);
        target->set_max(entry.maximum[0]);
        if (value.HasValue()) {
            target->set_value(ReadFloat(value.Value().c_str()));
        } else {
            LogError("Missing attribute value for KXEffectFloatVariable");
            target->set_value(target->default_value());
        }
        return 0;
    }
    case EffectVariableKind::kColor: {
        auto* target = variable->mutable_color();
        // The default colour is written before the value is checked, so it is present even when
        // this case reports a failure.
        auto* fallback = target->mutable_default_color();
        fallback->set_red(entry.defaultValue[0]);
        fallback->set_green(entry.defaultValue[1]);
        fallback->set_blue(entry.defaultValue[2]);
        fallback->set_alpha(entry.defaultValue[3]);
        if (!value.HasValue()) {
            LogError("Missing attribute value for KXEffectColorVariable");
            return kMigrationContentMalformed;
        }
        return ParseColor(target->mutable_color(), value.Value());
    }
    case EffectVariableKind::kDirection: {
        // Replaces the name that ConvertEngineEffect has just copied from the description, so that
        // call order matters.
        variable->set_name("Direction");
        auto* target = variable->mutable_direction();
        const XmlAttribute type(valueNode, "transitionType");
        if (!type.HasValue()) {
            LogError("Missing attribute type for KXTransition direction");
            return kMigrationContentMalformed;
        }
        target->set_default_direction(
            kx::data::Effect_EffectVariable_EffectDirection::EFFECT_DIRECTION_TOP);
        // Without this attribute the direction stays unset, and the default set above is all that
        // the message holds. A value that is present goes through DirectionFromOld, so 6 becomes
        // bottom.
        const XmlAttribute direction(valueNode, "transitionDirection");
        if (direction.HasValue()) {
            target->set_direction(DirectionFromOld(direction.AsInt()));
        }
        // A mask of 0 means that the type is in none of the known ranges. The field is then left
        // out instead of being written as an empty set.
        if (const uint32_t available = AvailableDirections(type.AsInt()); available != 0) {
            target->set_available_directions(available);
        }
        return 0;
    }
    case EffectVariableKind::kUrl:
        SendErrorToHost("ssVariable URL type is unused on both applications");
        return kMigrationContentMalformed;
    }
    return 0;
}

}  // namespace

// Gives the cue its id and name and cannot fail. A UUID that is missing or not in UUID form is
// replaced by a new one, so a later run over the same document gives that cue a different id. A
// missing label leaves the name unset.
void Zel6Zel7DocumentMigration::ConvertDisplaySlideIdentity(const xmlNode* node,
                                                            kx::data::Cue* cue) {
    const XmlAttribute uuid(node, "UUID");
    if (uuid.IsUUIDString()) {
        cue->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("Missing attribute uuid for displaySlideNode. Generating new UUID.");
        cue->mutable_uuid()->set_string(NewUUIDString());
    }
    if (const XmlAttribute label(node, "label"); label.HasValue()) {
        cue->set_name(label.Value());
    } else {
        LogError("Missing attribute label for displaySlideNode");
    }
}

// Sets the whole info value instead of adding a flag. It therefore has to run before
// ConvertShapeElement, which adds the template flag on top; in the other order that flag would be
// lost.
void Zel6Zel7DocumentMigration::AdjustElement(kx::data::Slide_Element* element, bool isText) {
    element->set_info(isText ? Slide_Element::INFO_IS_TEXT_ELEMENT : Slide_Element::INFO_NONE);
}

// Sets the background and the size of a slide. The size comes from the root node, not from the
// slide, so root_ has to be set before this is called and all slides of a document get the same
// size.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertSlideAttributes(kx::data::Slide* slide,
                                                                     kx::data::Cue*,
                                                                     const xmlNode* node,
                                                                     MessageLog*) {
    const XmlAttribute drawing(node, "drawingBackgroundColor");
    if (!drawing.HasValue()) {
        LogError("Missing attribute drawingBackgroundColor for displaySlideNode");
    }
    slide->set_draws_background_color(drawing.AsBool());
    const XmlAttribute background(node, "backgroundColor");
    // An absent or empty colour leaves the field unset and is accepted. Only a text that
    // ParseColor rejects fails the slide.
    if (background.HasValue() && !background.Value().empty()) {
        if (const int result = ParseColor(slide->mutable_background_color(), background.Value());
            result != 0) {
            return result;
        }
    }
    const XmlAttribute width(root_, "width");
    const XmlAttribute height(root_, "height");
    auto* size = slide->mutable_size();
    // Both values are needed. A root with width 1024 and no height gives 1920x1080, not a mix of
    // 1024 and 1080.
    if (width.HasValue() && height.HasValue()) {
        size->set_width(width.AsDouble());
        size->set_height(height.AsDouble());
    } else {
        size->set_width(1920);
        size->set_height(1080);
        if (width.HasValue()) {
            LogError("Missing RootNode attribute height, using default size of 1920x1080");
        } else if (height.HasValue()) {
            LogError("Missing RootNode attribute width, using default size of 1920x1080");
        } else {
            LogError(
                "Missing RootNode attributes width and height, using default size of 1920x1080");
        }
    }
    return 0;
}

// Fills the action's label and the cue's enabled state. It reports 0 in every case, because each
// missing attribute has a fallback, so callers may ignore the result.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertSlideCueAttributes(const xmlNode* node,
                                                                        kx::data::Action* action,
                                                                        MessageLog*,
                                                                        kx::data::Cue* cue) {
    ConvertActionLabel(action->mutable_label(), node);
    const XmlAttribute enabled(node, "enabled");
    if (!enabled.HasValue()) {
        LogError("Missing attribute enabled for displaySlideNode");
    }
    // Without a cue only the label is converted. A slide that does not say whether it is enabled
    // counts as enabled.
    if (cue != nullptr) {
        cue->set_isenabled(enabled.HasValue() ? enabled.AsBool() : true);
    }
    return 0;
}

ZelMigrationResult Zel6Zel7DocumentMigration::ConvertActionLabel(kx::data::Action_Label* label,
                                                                 const xmlNode* node) {
    const XmlAttribute text(node, "label");
    if (text.HasValue()) {
        label->set_text(text.Value());
    } else {
        LogError("Missing attribute label for displaySlideNode");
    }
    const XmlAttribute color(node, "highlightColor");
    if (!color.HasValue()) {
        // An absent, an empty and an unreadable colour all end in the fallback below. Only a
        // colour that parses returns early.
        LogError("Missing attribute highlightColor for displaySlideNode");
    } else if (!color.Value().empty() && ParseColor(label->mutable_color(), color.Value()) == 0) {
        return 0;
    }
    // All four channels are written, which also overwrites anything that a failed parse may have
    // left. The colour is then present with alpha 0, not absent.
    auto* fallback = label->mutable_color();
    fallback->set_red(0);
    fallback->set_green(0);
    fallback->set_blue(0);
    fallback->set_alpha(0);
    LogError(
        "Missing a label color for displaySlideNode. Setting a transparent color as a fallback.");
    return 0;
}

// Sends the children of a slide node to their converters in document order. Arrays with other
// names are skipped, but an array without a name fails the slide, as its content cannot be told.
// The first nonzero result ends the walk.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertSlideArrays(const xmlNode* node,
                                                                 kx::data::Slide* slide,
                                                                 double value, kx::data::Cue* cue,
                                                                 MessageLog* log) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        ZelMigrationResult result = 0;
        if (NodeNameIs(child, "array")) {
            const XmlAttribute name(child, "kxXMLIvarName");
            if (!name.HasValue()) {
                LogError("Found an array of elements without a property IvarName");
                return kMigrationContentMalformed;
            }
            if (name.Equals("displayElements")) {
                result = ConvertDisplaySlide(child, slide, value, false, log);
            } else if (name.Equals("cues")) {
                result = ConvertCue(child, cue, log);
            }
        } else if (NodeNameIs(child, "KXMediaCue") && cue != nullptr) {
            // The action is appended before it is converted, so the cue's actions keep the order
            // of the document. Slides converted without a cue skip their media cues.
            kx::data::Action* action = cue->add_actions();
            ConvertCueHeader(child, action, log);
            result = ConvertMediaCue(child, action, nullptr, log);
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Converts one element in layers: the shape part that all kinds share, then the path, then what is
// special to the kind. A nonzero result means that the element is not usable, and
// ConvertDisplaySlide then removes it.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertElementContent(
    const xmlNode* node, int elementClass, kx::data::Slide* slide,
    kx::data::Slide_Element* element, MessageLog* log) {
    const auto kind = static_cast<ElementClass>(elementClass);
    const bool isText = kind == ElementClass::kText || kind == ElementClass::kTextCrawler;
    ZelMigrationResult result = ConvertShapeElement(node, slide, element, isText, log);
    // Bezier paths leave before ConvertBezelRadius, which would append the four corners of a
    // rectangle to their path.
    if (kind == ElementClass::kBezierPath) {
        if (result == 0) {
            // Replaces the bounds read from the element's own rectangle with the whole slide. On a
            // 1920x1080 slide they become origin 0,0 and size 1920x1080, so ConvertSlideAttributes
            // must have set the size before.
            auto* bounds = element->mutable_element()->mutable_bounds();
            bounds->mutable_origin()->set_x(0);
            bounds->mutable_origin()->set_y(0);
            *bounds->mutable_size() = slide->size();
            result = ConvertBezierPathElement(node, element->mutable_element());
        }
        if (result != 0) {
            LogError("Could not parse bezier path element");
        }
        return result;
    }
    if (result != 0) {
        return result;
    }
    ConvertBezelRadius(node, element);
    switch (kind) {
    case ElementClass::kText:
    case ElementClass::kTextCrawler:
        ConvertTextElement(node, element->mutable_element()->mutable_text());
        // Has to follow ConvertShapeElement, since a line background reuses the element's fill. A
        // text with a line colour ends up with that colour and an enabled fill, even if
        // drawingFill was off.
        if (const ZelMigrationResult failed = ConvertLineFill(node, element->mutable_element());
            failed != 0) {
            return failed;
        }
        // Only plain text can take its content from another element. A crawler gets its own
        // settings instead, and those can fail.
        if (kind == ElementClass::kText) {
            ConvertTextSource(node, element);
            return 0;
        }
        if (const ZelMigrationResult failed = ConvertTextCrawler(node, element); failed != 0) {
            LogError("Could not parse text crawler element");
            return failed;
        }
        return 0;
    case ElementClass::kHtml:
        ConvertHTMLElement(node, element);
        return 0;
    case ElementClass::kImage:
    case ElementClass::kVideo:
    case ElementClass::kLive: {
        auto* fill = element->mutable_element()->mutable_fill();
        auto* media = fill->mutable_media();
        if (kind == ElementClass::kImage) {
            result = ConvertImageElement(node, element, media, log);
        } else if (kind == ElementClass::kVideo) {
            result = ConvertVideoElement(node, nullptr, element, media, log);
        } else {
            result = ConvertLiveVideoElement(node, element, media, log);
        }
        // Media has to show even if the old element had its fill turned off, so this comes after
        // ConvertShapeElement has applied drawingFill. It is also set when the conversion failed,
        // which does no harm as the caller drops that element.
        fill->set_enable(true);
        return result;
    }
    // Plain shapes are complete at this point, with the rectangle path from ConvertBezelRadius.
    default:
        return 0;
    }
}

// Works in two passes. The first converts the elements in document order and notes each build on
// the way; the second sorts the builds within their group and writes the slide's build order. The
// unnamed double and bool parameters have no effect here.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertDisplaySlide(const xmlNode* array,
                                                                  kx::data::Slide* slide, double,
                                                                  bool, MessageLog* log) {
    std::vector<BuildRecord> records;
    // With -1 the ordering loop at the end does not run at all when the slide has no builds.
    int32_t highestGroup = -1;
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        const ElementKind* kind = FindElementKind(child);
        if (kind == nullptr) {
            continue;
        }
        auto* element = slide->add_elements();
        // Only shapes and texts are adjusted: a template marks just those as its own elements,
        // and every other kind keeps info 0 (what the base adjustment gives it anyway).
        if (kind->kind == ElementClass::kShape || kind->kind == ElementClass::kText ||
            kind->kind == ElementClass::kTextCrawler) {
            AdjustElement(element, kind->isText);
        }
        if (ConvertElementContent(child, static_cast<int>(kind->kind), slide, element, log) != 0) {
            // An element that fails is taken out again and the slide goes on without it. No build
            // record can point to it, because its transitions are read only after this check.
            slide->mutable_elements()->RemoveLast();
            continue;
        }
        // Follows the element content because each build stores the UUID that ConvertShapeElement
        // has given to the element.
        for (const xmlNode* transition = child->children; transition != nullptr;
             transition = transition->next) {
            if (!NodeNameIs(transition, "KXTransition")) {
                continue;
            }
            BuildRecord record;
            const XmlAttribute groupIndex(transition, "groupIndex");
            if (!groupIndex.HasValue()) {
                LogError("Found an KXTransition without a proper groupIndex within a shape "
                         "element");
            }
            // A negative group joins group 0; a group beyond any real slide is refused.
            record.group = std::max(groupIndex.AsInt(), 0);
            if (record.group > kMaxBuildGroup) {
                LogError("Found an KXTransition with a groupIndex of %d, above the limit of %d",
                         record.group, kMaxBuildGroup);
                // Ends the whole slide, unlike an element whose content fails. The highest group
                // accepted is 1023; 1024 ends here.
                return kMigrationContentMalformed;
            }
            highestGroup = std::max(highestGroup, record.group);
            const XmlAttribute delay(transition, "slideBuildDelay");
            if (!delay.HasValue()) {
                LogError("Found an KXTransition without a proper slideBuildDelay on an element "
                         "build");
            }
            record.delay = delay.AsDouble();
            const XmlAttribute direction(transition, "kxXMLIvarName");
            Slide_Element_Build* build = nullptr;
            // Only the exact out name makes a build out. A missing or unknown name is logged and
            // treated as a build in, so the transition is kept.
            if (direction.Equals("transitionOutObject")) {
                build = element->mutable_build_out();
            } else {
                if (!direction.HasValue()) {
                    LogError("Found an KXTransition without a proper kxXMLIvarName to define "
                             "whether this is a build in or build out");
                } else if (!direction.Equals("transitionInObject")) {
                    LogError("Could not determine whether this transition was on a build in or "
                             "a build out. Defaulting to build in.");
                }
                build = element->mutable_build_in();
            }
            // The same new id goes into the build and into the record, because the build order
            // written at the end refers to builds by id.
            record.uuid = NewUUIDString();
            build->mutable_uuid()->set_string(record.uuid);
            build->mutable_elementuuid()->set_string(
                element->has_element() ? element->element().uuid().string() : std::string());
            // Start from no delay; only the actions 0 and 3 below put the old delay into the
            // build. For the others it still serves as a sort key.
            build->set_delaytime(0);
            if (const ZelMigrationResult failed =
                    ConvertTransition(transition, build->mutable_transition(), log);
                failed != 0) {
                return failed;
            }
            const XmlAttribute action(transition, "slideBuildAction");
            // Sets the start mode together with the sort class. Action 1 sorts first and action 0
            // second. Action 2 and unknown actions share class 2 although their start modes
            // differ, so delay and document order decide between them. Action 3 sorts last, as it
            // carries a delay.
            switch (action.AsInt()) {
            case 0:
                build->set_start(Slide_Element_Build::START_WITH_SLIDE);
                build->set_delaytime(record.delay);
                record.orderKind = 1;
                break;
            case 1:
                build->set_start(Slide_Element_Build::START_ON_CLICK);
                record.orderKind = 0;
                break;
            case 2:
                build->set_start(Slide_Element_Build::START_WITH_PREVIOUS);
                record.orderKind = 2;
                break;
            case 3:
                build->set_start(Slide_Element_Build::START_WITH_PREVIOUS);
                build->set_delaytime(record.delay);
                record.orderKind = 3;
                break;
            default:
                build->set_start(Slide_Element_Build::START_AFTER_PREVIOUS);
                record.orderKind = 2;
                break;
            }
            record.build = build;
            records.push_back(std::move(record));
        }
    }
    // Groups are written in ascending order, and numbers that no build uses just give an empty
    // list. Each round scans all records, which the group limit keeps to 1024 rounds at most.
    for (int32_t group = 0; group <= highestGroup; ++group) {
        std::vector<const BuildRecord*> members;
        for (const BuildRecord& record : records) {
            if (record.group == group) {
                members.push_back(&record);
            }
        }
        // Sorts by start class, then by delay, and keeps document order for equal builds, which is
        // why the sort has to be stable. A click build with delay 3 and two slide builds with
        // delays 2 and 0.5 come out as click, 0.5, 2.
        std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
            if (a->orderKind != b->orderKind) {
                return a->orderKind < b->orderKind;
            }
            return a->delay < b->delay;
        });
        // The first build of a group has no earlier one in its group to follow, so a start
        // relative to the previous build becomes a start with the slide. This must wait for the
        // sort: of a class 3 build with delay 1 and a class 2 build with delay 5, the second leads
        // and is changed. Click and slide starts stay as they are.
        if (!members.empty() && members.front()->orderKind >= 2) {
            members.front()->build->set_start(Slide_Element_Build::START_WITH_SLIDE);
        }
        for (const BuildRecord* record : members) {
            slide->add_element_build_order()->set_string(record->uuid);
        }
    }
    return 0;
}

// Converts what all element kinds share. Missing attributes are logged and do not fail the
// element; a failure can only come from the child nodes, such as an unreadable rectangle, shadow
// or stroke, an unnamed dictionary or oversized RTF. With isText the shadow is stored in the text
// part instead of the graphics part.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertShapeElement(const xmlNode* node,
                                                                  kx::data::Slide* slide,
                                                                  kx::data::Slide_Element* element,
                                                                  bool isText, MessageLog* log) {
    auto* graphics = element->mutable_element();
    const XmlAttribute uuid(node, "UUID");
    // Set before anything else in the element, because builds copy this id to refer to their
    // element.
    graphics->mutable_uuid()->set_string(uuid.IsUUIDString() ? uuid.Value() : NewUUIDString());
    const XmlAttribute name(node, "displayName");
    if (name.HasValue()) {
        graphics->set_name(name.Value());
    } else {
        LogError("Missing attribute displayName for shapeElementNode");
    }
    const XmlAttribute fromTemplate(node, "fromTemplate");
    if (!fromTemplate.HasValue()) {
        LogError("Missing attribute fromTemplate for shapeElementNode");
    } else if (fromTemplate.AsBool()) {
        // Adds to the existing flags so that the text flag from AdjustElement is kept.
        element->set_info(element->info() | Slide_Element::INFO_IS_TEMPLATE_ELEMENT);
    }
    const XmlAttribute rotation(node, "rotation");
    if (!rotation.HasValue()) {
        LogError("Missing attribute rotation for shapeElementNode");
    }
    // The sense of rotation is reversed: 90 becomes 270 and 350 becomes 10. An explicit 0 becomes
    // 360, while a missing attribute gives 0.
    graphics->set_rotation(rotation.HasValue() ? 360.0 - rotation.AsDouble() : 0.0);
    const XmlAttribute opacity(node, "opacity");
    if (!opacity.HasValue()) {
        LogError("Missing attribute opacity for shapeElementNode");
    }
    graphics->set_opacity(opacity.HasValue() ? opacity.AsDouble() : 1.0);
    const XmlAttribute locked(node, "locked");
    if (!locked.HasValue()) {
        LogError("Missing attribute locked for shapeElementNode");
    }
    graphics->set_locked(locked.AsBool());
    const XmlAttribute fillColor(node, "fillColor");
    if (!fillColor.HasValue()) {
        LogError("No attribute for fillColor found");
    }
    // A fill colour that is absent, empty or unreadable turns into four ones instead of failing
    // the element. That differs from the slide background, where an unreadable colour is an error.
    if (!fillColor.HasValue() || fillColor.Value().empty() ||
        ParseColor(graphics->mutable_fill()->mutable_color(), fillColor.Value()) != 0) {
        ParseColor(graphics->mutable_fill()->mutable_color(), "1 1 1 1");
    }
    const XmlAttribute drawingFill(node, "drawingFill");
    if (!drawingFill.HasValue()) {
        LogError("Missing attribute drawingFill for shapeElementNode");
    }
    // A missing attribute means that the fill is on, so an incomplete element is still drawn.
    graphics->mutable_fill()->set_enable(drawingFill.HasValue() ? drawingFill.AsBool() : true);
    const XmlAttribute drawingStroke(node, "drawingStroke");
    if (!drawingStroke.HasValue()) {
        LogError("Missing attribute drawingStroke for shapeElementNode");
    }
    graphics->mutable_stroke()->set_enable(drawingStroke.AsBool());
    const XmlAttribute drawingShadow(node, "drawingShadow");
    if (drawingShadow.HasValue()) {
        // Picks the same message as the "shadow" child below. Both places have to agree, or the
        // switch and the shadow's values would end up in different parts of the element.
        auto* shadow = isText ? graphics->mutable_text()->mutable_shadow()
                              : graphics->mutable_shadow();
        shadow->set_enable(drawingShadow.AsBool());
    } else {
        LogError("Missing attribute drawingShadow for shapeElementNode");
        graphics->mutable_shadow()->set_enable(false);
    }
    if (isText && ConvertTextRevealBuild(node, element, log) == 0 && element->has_build_in() &&
        element->build_in().has_uuid()) {
        *slide->add_element_build_order() = element->build_in().uuid();
    }
    // Children come after the attributes, and the first one that fails ends the element. Unknown
    // children are ignored.
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        int result = 0;
        if (NodeNameIs(child, "KXRect3D")) {
            result = ParseRect(graphics->mutable_bounds(), NodeText(child));
        } else if (NodeNameIs(child, "shadow")) {
            result = ParseShadow(isText ? graphics->mutable_text()->mutable_shadow()
                                        : graphics->mutable_shadow(),
                                 NodeText(child));
        } else if (NodeNameIs(child, "dictionary") || NodeNameIs(child, "NSString")) {
            // The name decides what a dictionary or string is for, so one without a name is
            // refused, while one with another name is passed over.
            const XmlAttribute ivar(child, "kxXMLIvarName");
            if (!ivar.HasValue()) {
                LogError("Found an dictionary without a proper IvarName");
                return kMigrationContentMalformed;
            }
            if (NodeNameIs(child, "dictionary") && ivar.Equals("stroke")) {
                result = ConvertStrokeDictionary(child, graphics->mutable_stroke());
            } else if (NodeNameIs(child, "NSString") && ivar.Equals("RTFData")) {
                const std::string encoded = NodeText(child);
                // Checked on the encoded text, before any memory is spent on decoding. Four Base64
                // characters give three bytes, so the decoded RTF is smaller than this limit.
                if (encoded.size() > kMaxBase64TextBytes) {
                    LogError("RTF data of %zu bytes is above the limit of %zu bytes",
                             encoded.size(), kMaxBase64TextBytes);
                    // The return value alone would only make ConvertDisplaySlide drop this element
                    // and carry on. The flag is a member, so it outlasts that.
                    failWhole_ = true;
                    return kMigrationContentMalformed;
                }
                ConvertRTFText(node, DecodeBase64(encoded), graphics->mutable_text());
            }
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Gives an element its rectangle path, rounded if the old bezel radius is above 0. It appends
// points, so it must run once per element; a second call would leave eight corners.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertBezelRadius(const xmlNode* node,
                                                                 kx::data::Slide_Element* element) {
    const XmlAttribute bezel(node, "bezelRadius");
    if (!bezel.HasValue()) {
        LogError("Missing attribute bezelRadius for shapeElementNode");
    }
    const double radius = bezel.AsDouble();
    auto* path = element->mutable_element()->mutable_path();
    auto* shape = path->mutable_shape();
    shape->set_type(radius > 0 ? kx::data::Graphics_Path_Shape::TYPE_ROUNDED_RECTANGLE
                               : kx::data::Graphics_Path_Shape::TYPE_RECTANGLE);
    // The old radius is divided by 100, so 25 gives a roundness of 0.25. It is written for a plain
    // rectangle as well.
    shape->mutable_rounded_rectangle()->set_roundness(radius / 100.0);
    static const double kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& corner : kCorners) {
        auto* point = path->add_points();
        // The point and both of its control points share one position, which together with curved
        // off gives straight edges. The corners go round the unit square, and closing the path
        // adds the last edge from 0,1 back to 0,0.
        for (auto* p : {point->mutable_point(), point->mutable_q0(), point->mutable_q1()}) {
            p->set_x(corner[0]);
            p->set_y(corner[1]);
        }
        point->set_curved(false);
    }
    path->set_closed(true);
    return 0;
}

ZelMigrationResult Zel6Zel7DocumentMigration::ConvertTextElement(const xmlNode* node,
                                                                 kx::data::Graphics_Text* text) {
    const XmlAttribute alignment(node, "verticalAlignment");
    if (!alignment.HasValue()) {
        LogError("Missing attribute verticalAlignment for textElementNode");
    }
    // A missing attribute counts as 0, and 0 and unknown numbers mean the middle. Only 1 and 2
    // select another alignment.
    switch (alignment.HasValue() ? alignment.AsInt() : 0) {
    case 1: text->set_vertical_alignment(kx::data::Graphics_Text::VERTICAL_ALIGNMENT_TOP); break;
    case 2: text->set_vertical_alignment(kx::data::Graphics_Text::VERTICAL_ALIGNMENT_BOTTOM); break;
    default: text->set_vertical_alignment(kx::data::Graphics_Text::VERTICAL_ALIGNMENT_MIDDLE);
    }
    const XmlAttribute adjusts(node, "adjustsHeightToFit");
    if (!adjusts.HasValue()) {
        LogError("Missing attribute adjustsHeightToFit for textElementNode");
    }
    text->set_scale_behavior(adjusts.AsBool()
                                 ? kx::data::Graphics_Text::SCALE_BEHAVIOR_ADJUST_CONTAINER_HEIGHT
                                 : kx::data::Graphics_Text::SCALE_BEHAVIOR_NONE);
    return 0;
}

// Turns the background behind text lines into the element's fill plus a line mask. Type 0 means
// none, 1 a colour and 2 an image; another type is logged and leaves the element as it was.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertLineFill(const xmlNode* node,
                                                              kx::data::Graphics_Element* element) {
    const XmlAttribute type(node, "lineBackgroundType");
    const int32_t kind = type.AsInt();
    if (kind == 0) {
        return 0;
    }
    if (kind == 2) {
        const XmlAttribute url(node, "lineBackgroundImageURL");
        if (url.HasValue()) {
            auto* media = element->mutable_fill()->mutable_media();
            SetURLAbsoluteString(media->mutable_url(), url.Value().c_str());
            media->mutable_uuid()->set_string(NewUUIDString());
        }
    } else if (kind == 1) {
        const XmlAttribute color(node, "lineBackgroundFillColor");
        // Without the attribute the lines get opaque black. An attribute that is present but
        // unreadable is not replaced and fails the element.
        if (const int result = ParseColor(element->mutable_fill()->mutable_color(),
                                          color.HasValue() ? color.Value() : "0 0 0 1 ");
            result != 0) {
            return result;
        }
    } else {
        LogError("Type for LineFill is unrecognized");
        return 0;
    }
    // Reached only for types 1 and 2. The fill and the mask are turned on together, since the mask
    // is what ties the fill to the text lines; the two offsets are optional.
    element->mutable_fill()->set_enable(true);
    auto* mask = element->mutable_text_line_mask();
    const XmlAttribute vertical(node, "lineFillVerticalOffset");
    if (vertical.HasValue()) {
        mask->set_vertical_offset(vertical.AsDouble());
    }
    const XmlAttribute height(node, "additionalLineFillHeight");
    if (height.HasValue()) {
        mask->set_height_offset(height.AsDouble());
    }
    mask->set_enabled(true);
    return 0;
}

void Zel6Zel7DocumentMigration::ConvertTextSource(const xmlNode* node,
                                                  kx::data::Slide_Element* element) {
    const XmlAttribute source(node, "textSourceName");
    if (!source.HasValue()) {
        return;
    }
    // The link holds the name of the other element, not its UUID, so it depends on the names that
    // ConvertShapeElement copies from displayName.
    element->add_data_links()->mutable_alternate_text()->set_other_element_name(source.Value());
    const XmlAttribute removeReturns(node, "textSourceRemoveLineReturnsOption");
    if (removeReturns.HasValue()) {
        element->mutable_element()->mutable_text()->set_transform(
            kx::data::Graphics_Text::TRANSFORM_SINGLE_LINE);
    }
}

// Takes the RTF by value because it cuts the page margins out of the text and then moves the rest
// into the message. The margins are stored as separate fields, and a side without a margin word
// stays unset.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertRTFText(const xmlNode* node, std::string rtf,
                                                             kx::data::Graphics_Text* text) {
    const XmlAttribute allCaps(node, "useAllCaps");
    if (allCaps.AsBool()) {
        auto* attributes = text->mutable_attributes();
        attributes->set_capitalization(kx::data::Graphics_Text_Attributes::CAPITALIZATION_ALL_CAPS);
        auto* custom = attributes->add_custom_attributes();
        custom->set_capitalization(kx::data::Graphics_Text_Attributes::CAPITALIZATION_ALL_CAPS);
        custom->mutable_range()->set_start(0);
        custom->mutable_range()->set_end(-1);
    }
    // A plain scan: a regular expression over megabytes of RTF with embedded pictures is slow.
    static const char* const kWords[4] = {"\\margt", "\\margb", "\\margl", "\\margr"};
    auto* margins = text->mutable_margins();
    for (int side = 0; side < 4; ++side) {
        std::size_t at = 0;
        while ((at = rtf.find(kWords[side], at)) != std::string::npos) {
            // Each of the four words is 6 characters long, so the digits start at that offset. A
            // word of another length in the table would break this and the two uses below.
            std::size_t end = at + 6;
            while (end < rtf.size() && rtf[end] >= '0' && rtf[end] <= '9') {
                ++end;
            }
            // Without digits it is a different control word that starts the same way, such as
            // \margtsxn, or a value with a sign. It stays in the text and the search goes on
            // behind it.
            if (end == at + 6) {
                at = end;
                continue;
            }
            // RTF measures in twentieths of a point, so \margl1440 gives a left margin of 72
            // points.
            const double points = ReadDouble(rtf.substr(at + 6, end - at - 6).c_str()) / 20.0;
            switch (side) {
            case 0: margins->set_top(points); break;
            case 1: margins->set_bottom(points); break;
            case 2: margins->set_left(points); break;
            default: margins->set_right(points); break;
            }
            // Removes the word with its digits, so the margin is no longer in the RTF as well.
            // Only the first match with digits is handled for each side; later ones stay in the
            // text.
            rtf.erase(at, end - at);
            break;
        }
    }
    text->set_rtf_data(std::move(rtf));
    return 0;
}

// Gathers the old transition attributes, asks the effect catalog for the matching effect and lets
// ConvertEngineEffect write it. Missing attributes are only logged, but without a catalog or a
// matching effect the conversion fails, and that failure is passed on by the callers except for
// text reveals.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertTransition(const xmlNode* node,
                                                                kx::data::Transition* transition,
                                                                MessageLog* log) {
    // A second transition of the same slide or build replaces the first; its variables must not
    // pile up on the earlier ones.
    transition->Clear();
    // An attribute missing from the node leaves the default of this struct in place, so the
    // catalog still gets a complete request.
    LegacyTransition legacy;
    const XmlAttribute type(node, "transitionType");
    if (type.HasValue()) {
        legacy.transitionType = type.AsInt();
    } else {
        LogError("Missing attribute transitionType for KXTransition");
    }
    const XmlAttribute duration(node, "transitionDuration");
    if (duration.HasValue()) {
        // The duration is read twice: as a float for the catalog lookup and as a double for the
        // new document. When it is missing, the document gets 1 second while the lookup keeps its
        // own default.
        legacy.duration = ReadFloat(duration.Value().c_str());
        transition->set_duration(duration.AsDouble());
    } else {
        LogError("Missing attribute transitionDuration for KXTransition");
        transition->set_duration(1.0);
    }
    const XmlAttribute motionEnabled(node, "motionEnabled");
    if (motionEnabled.HasValue()) {
        legacy.motionEnabled = motionEnabled.AsInt();
    } else {
        LogError("Missing attribute motionEnabled for KXTransition");
    }
    const XmlAttribute motionDuration(node, "motionDuration");
    if (motionDuration.HasValue()) {
        legacy.motionDuration = ReadFloat(motionDuration.Value().c_str());
    } else {
        LogError("Missing attribute motionDuration for KXTransition");
    }
    const XmlAttribute motionSpeed(node, "motionSpeed");
    if (motionSpeed.HasValue()) {
        legacy.motionSpeed = ReadFloat(motionSpeed.Value().c_str());
    } else {
        LogError("Missing attribute motionSpeed for KXTransition");
    }
    std::optional<EffectDescription> effect;
    if (effects_ != nullptr) {
        effect = effects_->EffectForLegacyTransition(legacy);
    }
    if (!effect) {
        LogError("Unable to get transition from the render engine during migration. Cannot "
                 "continue.");
        return kMigrationContentMalformed;
    }
    return ConvertEngineEffect(transition->mutable_effect(), *effect, node, log);
}

// Creates the build in for text that is revealed in steps. It returns 0 only if there is a reveal;
// kMigrationNoTextReveal tells ConvertShapeElement that there is nothing to add to the build order
// and is not an error.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertTextRevealBuild(
    const xmlNode* node, kx::data::Slide_Element* element, MessageLog* log) {
    const XmlAttribute reveal(node, "revealType");
    if (!reveal.HasValue()) {
        LogError("No attribute for revealType found");
        return kMigrationNoTextReveal;
    }
    const int32_t value = reveal.AsInt();
    if (value != 1 && value != 2) {
        if (value != 0) {
            LogWarning("Found unknown text reveal type %s", reveal.Value().c_str());
        }
        element->set_reveal_type(Slide_Element::TEXT_REVEAL_TYPE_NONE);
        return kMigrationNoTextReveal;
    }
    // The cast relies on 1 and 2 having the same meaning in the new enum. The check above keeps
    // other numbers away from it.
    element->set_reveal_type(static_cast<Slide_Element::TextRevealType>(value));
    auto* build = element->mutable_build_in();
    build->set_start(Slide_Element_Build::START_ON_CLICK);
    build->mutable_elementuuid()->set_string(
        element->has_element() ? element->element().uuid().string() : std::string());
    build->mutable_uuid()->set_string(NewUUIDString());
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (NodeNameIs(child, "KXTransition")) {
            // Only the first transition child is tried. If it cannot be converted, the loop ends
            // and the fallback below is used, so a bad transition does not cost the text its
            // reveal.
            if (ConvertTransition(child, build->mutable_transition(), log) == 0) {
                return 0;
            }
            break;
        }
    }
    // Without a usable transition the build no longer waits for a click. With no catalog it stays
    // like this, without a fallback effect.
    build->set_start(Slide_Element_Build::START_WITH_PREVIOUS);
    if (effects_ == nullptr) {
        return 0;
    }
    // Asks the catalog for a fixed transition with zero durations. Only the description of the
    // effect is copied, not its variables, as there is no node to read their values from.
    LegacyTransition fallback;
    fallback.transitionType = 10;
    fallback.duration = 0;
    fallback.motionDuration = 0;
    std::optional<EffectDescription> effect = effects_->EffectForLegacyTransition(fallback);
    if (effect) {
        auto* target = build->mutable_transition()->mutable_effect();
        target->set_name(effect->name);
        target->set_render_id(effect->renderId);
        target->set_behavior_description(effect->behaviorDescription);
        target->mutable_uuid()->set_string(NewUUIDString());
        target->set_category(effect->category);
    }
    return 0;
}

// Copies the effect's description and then its variables in the order of the catalog. The effect
// gets a new UUID each time, so two builds with the same effect can be told apart. The first
// variable that fails ends the conversion.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertEngineEffect(
    kx::data::Effect* effect, const EffectDescription& description, const xmlNode* valueNode,
    MessageLog*) {
    effect->set_name(description.name);
    effect->set_render_id(description.renderId);
    effect->set_behavior_description(description.behaviorDescription);
    effect->mutable_uuid()->set_string(NewUUIDString());
    effect->set_category(description.category);
    for (const EffectVariableDescription& entry : description.variables) {
        const xmlNode* value = FindEffectVariableNode(valueNode, entry);
        if (value == nullptr) {
            continue;
        }
        auto* variable = effect->add_variables();
        // Set before ConvertEffectVariable, which gives direction variables a name of its own.
        variable->set_name(entry.name);
        variable->set_description(entry.description);
        if (const int result = ConvertEffectVariable(variable, entry, value); result != 0) {
            return result;
        }
    }
    return 0;
}

}  // namespace zel
