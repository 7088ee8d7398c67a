// Cues attached to old slides, playlists and timelines become the actions of a current cue.
#include <cinttypes>
#include <cstdlib>

#include "action.pb.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/DocumentMigration.h"
#include "core/migration/XmlAttribute.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "stage.pb.h"
#include "timers.pb.h"

namespace zel {
namespace {

using kx::data::Action;

// Fills a reference the old cue does not name, so that the field is present all the same.
std::string NullUUIDText() {
    return "00000000-0000-0000-0000-000000000000";
}

// Text of a dictionary entry: the content of its first child node. `present` tells whether the
// entry has a child with content at all.
std::string EntryText(const xmlNode* node, bool* present) {
    const xmlNode* child = node->children;
    // An entry such as an empty NSString element has no child at all. In libxml2 an element node
    // has null content, so an entry whose first child is another element counts as absent too.
    if (child == nullptr || child->content == nullptr) {
        *present = false;
        return {};
    }
    *present = true;
    return reinterpret_cast<const char*>(child->content);
}

// Accepts only plain text nodes made up of XML white space. Empty content is blank as well,
// because the loop ends at once; a CDATA section has another node type and is not.
bool IsBlankText(const xmlNode* node) {
    if (node->type != XML_TEXT_NODE || node->content == nullptr) {
        return false;
    }
    for (const xmlChar* c = node->content; *c != 0; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') {
            return false;
        }
    }
    return true;
}

// Makes the first of the two actions that ConvertCue derives from a stage display cue. The
// references are filled with null UUIDs and empty names first and overwritten where the node
// supplies better, so the screen reference keeps its placeholder.
ZelMigrationResult ConvertStageLayoutCue(const xmlNode* node, Action* action) {
    action->set_type(Action::ACTION_TYPE_STAGE_LAYOUT);
    auto* assignment = action->mutable_stage()->add_stage_screen_assignments();
    // Replaces the UUID that ConvertCueHeader took from the old cue. The slide destination action
    // gets a new one too, so neither half carries the old id.
    action->mutable_uuid()->set_string(NewUUIDString());
    auto* screen = assignment->mutable_screen();
    screen->mutable_parameter_uuid()->set_string(NullUUIDText());
    screen->set_parameter_name("");
    auto* layout = assignment->mutable_layout();
    layout->mutable_parameter_uuid()->set_string(NullUUIDText());
    layout->set_parameter_name("");
    if (const XmlAttribute uuid(node, "layoutUUID"); uuid.IsUUIDString()) {
        layout->mutable_parameter_uuid()->set_string(uuid.Value());
    } else {
        LogError("No attribute layoutUUID found for a KXStageDisplay node");
    }
    if (const XmlAttribute name(node, "layoutName"); name.HasValue()) {
        layout->set_parameter_name(name.Value());
    }
    // Only the presence of the attribute matters here; its value is read by
    // ConvertSlideDestinationCue. Without it both functions fail, and the old cue leaves no action
    // behind.
    if (!XmlAttribute(node, "actionType").HasValue()) {
        LogError("No attribute actionType found for a KXStageDisplay node");
        return kMigrationContentMalformed;
    }
    return 0;
}

// Makes the second action of a stage display cue. ConvertCue does not run ConvertCueHeader for it,
// so its UUID has to be set here, and it has no name.
ZelMigrationResult ConvertSlideDestinationCue(const xmlNode* node, Action* action) {
    action->set_type(Action::ACTION_TYPE_SLIDE_DESTINATION);
    action->mutable_uuid()->set_string(NewUUIDString());
    const XmlAttribute type(node, "actionType");
    if (!type.HasValue()) {
        LogError("No attribute actionType found for a KXStageDisplay node");
        return kMigrationContentMalformed;
    }
    using Target = Action::StageLayoutType;
    switch (type.AsInt()) {
        case 1:
            action->mutable_slide_destination()->set_slide_target(Target::SLIDE_TARGET_STAGE_ONLY);
            break;
        case 2:
            action->mutable_slide_destination()->set_slide_target(Target::SLIDE_TARGET_ALL);
            break;
        // Other numbers are no error: the action is kept and leaves the slide target as it is.
        default:
            action->mutable_slide_destination()->set_slide_target(Target::SLIDE_TARGET_NO_CHANGE);
    }
    return 0;
}

// The timer's UUID and name may be missing and are replaced by placeholders, but the action type
// may not: without a known one there is nothing for the action to do, and the failure makes
// ConvertCue drop it.
ZelMigrationResult ConvertTimerCue(const xmlNode* node, Action* action) {
    action->set_type(Action::ACTION_TYPE_TIMER);
    auto* timer = action->mutable_timer();
    if (const XmlAttribute uuid(node, "timerUUID"); uuid.HasValue()) {
        timer->mutable_timer_identification()->mutable_parameter_uuid()->set_string(uuid.Value());
    } else {
        LogError("No attribute timerUUID found for a KXTimerCue node");
        timer->mutable_timer_identification()->mutable_parameter_uuid()->set_string(NullUUIDText());
    }
    // Selects the countdown kind without setting a duration, whatever kind of clock the UUID
    // refers to, since the cue node is not asked for it.
    timer->mutable_timer_configuration()->mutable_countdown();
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        timer->mutable_timer_identification()->set_parameter_name(name.Value());
    } else {
        LogError("No attribute displayName found for a KXTimerCue node");
        timer->mutable_timer_identification()->set_parameter_name("");
    }
    const XmlAttribute type(node, "actionType");
    if (!type.HasValue()) {
        LogError("No attribute actionType found for a KXTimerCue node");
        return kMigrationContentMalformed;
    }
    switch (type.AsInt()) {
        case 7:
            timer->set_action_type(Action::TimerType::ACTION_START);
            return 0;
        case 8:
            timer->set_action_type(Action::TimerType::ACTION_STOP);
            return 0;
        case 9:
            timer->set_action_type(Action::TimerType::ACTION_RESET);
            return 0;
        case 10:
            timer->set_action_type(Action::TimerType::ACTION_RESET_AND_START);
            return 0;
        default:
            break;
    }
    LogError("Found a timer action type we don't handle with a rawValue of %s",
             type.Value().c_str());
    return kMigrationContentMalformed;
}

// A missing propUUID is logged but not a failure: the action stays in the cue with the null UUID.
// ConvertMessageCue is stricter and fails without its reference.
ZelMigrationResult ConvertPropCue(const xmlNode* node, Action* action) {
    action->set_type(Action::ACTION_TYPE_PROP);
    auto* identification = action->mutable_prop()->mutable_identification();
    if (const XmlAttribute uuid(node, "propUUID"); uuid.HasValue()) {
        identification->mutable_parameter_uuid()->set_string(uuid.Value());
    } else {
        LogError("No attribute propUUID found for a KXPropCue node");
        identification->mutable_parameter_uuid()->set_string(NullUUIDText());
    }
    return 0;
}

ZelMigrationResult ConvertMessageCue(const xmlNode* node, Action* action) {
    auto* message = action->mutable_message();
    action->set_type(Action::ACTION_TYPE_MESSAGE);
    const XmlAttribute uuid(node, "messageUUID");
    if (!uuid.HasValue()) {
        LogError("Missing attribute messageUUID for messageCueNode");
        return kMigrationContentMalformed;
    }
    message->mutable_message_identificaton()->mutable_parameter_uuid()->set_string(uuid.Value());
    // The old token values are not carried over; the entries are only checked for their keys.
    const xmlNode* child = node->children;
    // Stepping into a dictionary moves the walk to its entries for good; what follows the
    // dictionary is not visited. An empty dictionary ends the loop, and the cue still succeeds.
    // One NSString without a key fails the whole cue, although its value would not have been used.
    while (child != nullptr) {
        if (NodeNameIs(child, "dictionary")) {
            child = child->children;
            continue;
        }
        if (NodeNameIs(child, "NSString") &&
            !XmlAttribute(child, "kxXMLDictionaryKey").HasValue()) {
            LogError("Found dictionary entry in KXMessageCue without a kxXMLDictionaryKey");
            return kMigrationContentMalformed;
        }
        child = child->next;
    }
    return 0;
}

ZelMigrationResult ConvertMultiScreenCue(const xmlNode* node, Action* action) {
    action->set_type(Action::ACTION_TYPE_AUDIENCE_LOOK);
    auto* identification = action->mutable_audience_look()->mutable_identification();
    // Three cases: a missing attribute gives the null UUID and a log line, an empty one leaves the
    // UUID text unset without a log line, and other text is copied as it stands.
    if (const XmlAttribute uuid(node, "layoutUUID"); !uuid.HasValue()) {
        LogError("Missing attribute layoutUUID for multiScreenCueNode");
        identification->mutable_parameter_uuid()->set_string(NullUUIDText());
    } else if (!uuid.Value().empty()) {
        identification->mutable_parameter_uuid()->set_string(uuid.Value());
    }
    if (const XmlAttribute name(node, "layoutName"); name.HasValue()) {
        identification->set_parameter_name(name.Value());
    } else {
        LogError("Missing attribute layoutName for multiScreenCueNode");
        identification->set_parameter_name("");
    }
    return 0;
}

// A clear cue without a known layer is refused rather than mapped to a default, so that an unknown
// number cannot turn into clearing everything.
ZelMigrationResult ConvertClearCue(const xmlNode* node, Action* action) {
    action->set_type(Action::ACTION_TYPE_CLEAR);
    const XmlAttribute type(node, "actionType");
    if (!type.HasValue()) {
        LogError("No attribute actionType found for a KXClearCue node");
        return kMigrationContentMalformed;
    }
    using Layer = Action::ClearType;
    auto* clear = action->mutable_clear();
    switch (type.AsInt()) {
        case 0:
            clear->set_target_layer(Layer::CLEAR_TARGET_LAYER_ALL);
            return 0;
        case 2:
            clear->set_target_layer(Layer::CLEAR_TARGET_LAYER_BACKGROUND);
            return 0;
        case 3:
            clear->set_target_layer(Layer::CLEAR_TARGET_LAYER_AUDIO);
            return 0;
        case 4:
            clear->set_target_layer(Layer::CLEAR_TARGET_LAYER_PROP);
            return 0;
        case 5:
            clear->set_target_layer(Layer::CLEAR_TARGET_LAYER_LIVE_VIDEO);
            return 0;
        // Any number without a case above, 1 included, is logged below and fails the cue.
        default:
            break;
    }
    LogError("Found a clear action type we don't handle with a rawValue of %s",
             type.Value().c_str());
    return kMigrationContentMalformed;
}

// Fills one command from the entries of its dictionary, told apart first by element name and then
// by key. Unknown keys are skipped, but an NSString, array or NSNumber with no key at all fails
// the command. Other nodes, such as the text between entries, are passed over.
ZelMigrationResult ConvertCommand(const xmlNode* dictionary,
                                  Action::CommunicationType::Command* command) {
    for (const xmlNode* child = dictionary->children; child != nullptr; child = child->next) {
        const XmlAttribute key(child, "kxXMLDictionaryKey");
        if (NodeNameIs(child, "NSString")) {
            if (!key.HasValue()) {
                LogError("Found NSString entry in KXCommModuleCue without a kxXMLDictionaryKey");
                return kMigrationContentMalformed;
            }
            // The two wanted keys share one path, and this flag picks the field and the log text.
            // An entry of either key without any child is skipped and leaves its field unset; one
            // whose child has no content fails below.
            const bool isValue = key.Equals("KXProtocolCommandKeyParamValue");
            if ((!isValue && !key.Equals("KXProtocolCommandKeyParamName")) ||
                child->children == nullptr) {
                continue;
            }
            bool present = false;
            std::string text = EntryText(child, &present);
            if (!present) {
                LogError(
                    isValue ? "Found NSString entry KXProtocolCommandKeyParamValue without a value"
                            : "Found NSString entry KXProtocolCommandKeyParamName without a value");
                return kMigrationContentMalformed;
            }
            if (isValue) {
                command->set_value(std::move(text));
            } else {
                command->set_name(std::move(text));
            }
        } else if (NodeNameIs(child, "array")) {
            if (!key.HasValue()) {
                LogError("Found NSNumber entry in KXCommModuleCue without a kxXMLDictionaryKey");
                return kMigrationContentMalformed;
            }
            // Arrays under other keys are not part of the new command and are ignored.
            if (!key.Equals("KXProtocolCommandKeyParamPossibleValues")) {
                continue;
            }
            // An entry without text still stands for a choice the old document offered.
            for (const xmlNode* value = child->children; value != nullptr; value = value->next) {
                if (NodeNameIs(value, "NSString")) {
                    command->add_possible_values(NodeText(value));
                }
            }
        } else if (NodeNameIs(child, "NSNumber")) {
            if (!key.HasValue()) {
                LogError("Found NSNumber entry in KXCommModuleCue without a kxXMLDictionaryKey");
                return kMigrationContentMalformed;
            }
            // As with the strings, an entry without a child is skipped, and the command then has
            // no replacement range at all rather than one starting at 0.
            if (!key.Equals("KXProtocolCommandKeyParamReplaceRange") ||
                child->children == nullptr) {
                continue;
            }
            bool present = false;
            const std::string text = EntryText(child, &present);
            if (!present) {
                LogError(
                    "Found NSNumber entry KXProtocolCommandKeyParamReplaceRange without a "
                    "value");
                return kMigrationContentMalformed;
            }
            // The range start is a 32-bit field: larger numbers saturate rather than wrap.
            auto* range = command->mutable_replacement_range();
            // The comparison is made unsigned, before the cast: a parsed 3000000000 becomes
            // 2147483647 instead of a negative start.
            range->set_start(
                static_cast<int32_t>(std::min<uint32_t>(ReadUInt32(text.c_str()), INT32_MAX)));
            // The old entry is read as a single number, which becomes the start; the end is 0 for
            // each range.
            range->set_end(0);
        }
    }
    return 0;
}

// Adds one command for each dictionary in the array, in document order, which keeps the parameters
// in sequence. Anything else that is not white space fails the array.
ZelMigrationResult ConvertCommandParams(const xmlNode* array,
                                        Action::CommunicationType* communication) {
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        // Line breaks and indentation between the commands carry nothing; refusing them would
        // lose every command of a document that was written indented.
        if (IsBlankText(child)) {
            continue;
        }
        if (!NodeNameIs(child, "dictionary")) {
            LogError("Invalid child in a KXCommModuleCue dictionary");
            return kMigrationContentMalformed;
        }
        // The command is appended before it is filled, so a failure leaves a partial one in the
        // message. That does no harm as long as the error is passed up: ConvertCommunicationCue
        // returns it, and ConvertCue removes the whole action.
        if (const ZelMigrationResult result = ConvertCommand(child, communication->add_commands());
            result != 0) {
            return result;
        }
    }
    return 0;
}

// Both device attributes are required, and they are checked before the children are looked at. A
// cue with a device but no children succeeds and yields an action that names only the device.
ZelMigrationResult ConvertCommunicationCue(const xmlNode* node, Action* action) {
    action->set_type(Action::ACTION_TYPE_COMMUNICATION);
    auto* communication = action->mutable_communication();
    const XmlAttribute device(node, "deviceID");
    if (!device.HasValue()) {
        LogError("Missing attribute deviceID for communicationCueNode");
        return kMigrationContentMalformed;
    }
    communication->mutable_device_identification()->mutable_parameter_uuid()->set_string(
        device.Value());
    const XmlAttribute deviceName(node, "deviceName");
    if (!deviceName.HasValue()) {
        LogError("Missing attribute deviceName for communicationCueNode");
        return kMigrationContentMalformed;
    }
    communication->mutable_device_identification()->set_parameter_name(deviceName.Value());
    const xmlNode* child = node->children;
    while (child != nullptr) {
        // The command's entries lie inside a dictionary, so the walk continues with its children
        // and does not come back to the nodes after it. A nested dictionary is entered the same
        // way and needs its own kxXMLIvarName.
        if (NodeNameIs(child, "dictionary")) {
            if (!XmlAttribute(child, "kxXMLIvarName").HasValue()) {
                LogError("Found an dictionary without a kxXMLIvarName %s", NodeName(child));
                return kMigrationContentMalformed;
            }
            child = child->children;
            continue;
        }
        if (NodeNameIs(child, "array") || NodeNameIs(child, "NSString")) {
            const XmlAttribute key(child, "kxXMLDictionaryKey");
            // The key is demanded before it is known whether the entry is of use, so even an entry
            // that would be ignored fails the cue when it has none. Elements of other names are
            // not checked.
            if (!key.HasValue()) {
                LogError("Found dictionary entry in KXCommModuleCue without a kxXMLDictionaryKey");
                return kMigrationContentMalformed;
            }
            if (NodeNameIs(child, "array")) {
                // An array under another key is skipped without an error.
                if (key.Equals("KXProtocolCommandKeyParams")) {
                    if (const ZelMigrationResult result =
                            ConvertCommandParams(child, communication);
                        result != 0) {
                        return result;
                    }
                }
            } else {
                const bool isFormat = key.Equals("KXProtocolCommandKeyFormat");
                if (isFormat || key.Equals("KXProtocolCommandKeyDescription")) {
                    bool present = false;
                    std::string text = EntryText(child, &present);
                    // Stricter than ConvertCommand: there an entry without a child is skipped,
                    // while here an empty format or description element fails the whole cue.
                    if (!present) {
                        LogError(isFormat ? "Found dictionary entry KXProtocolCommandKeyFormat "
                                            "without a value"
                                          : "Found dictionary entry "
                                            "KXProtocolCommandKeyDescription without a value");
                        return kMigrationContentMalformed;
                    }
                    if (isFormat) {
                        communication->set_format(std::move(text));
                    } else {
                        communication->set_description(std::move(text));
                    }
                }
            }
        }
        child = child->next;
    }
    return 0;
}

}  // namespace

// Sets what the old cue kinds have in common, before the converter of the specific kind runs and
// possibly overwrites it. It has no failing path, which is why ConvertCue can ignore its result.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertCueHeader(const xmlNode* node, Action* action,
                                                               MessageLog* log) {
    // The text must have the form of a UUID, not merely be present; otherwise the action gets a
    // new one, so that it has an id in either case.
    if (const XmlAttribute uuid(node, "UUID"); uuid.IsUUIDString()) {
        action->mutable_uuid()->set_string(uuid.Value());
    } else {
        LogError("No attribute UUID found for a KXCue node");
        action->mutable_uuid()->set_string(NewUUIDString());
    }
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        // The log object only decides whether a missing name is reported; the message itself goes
        // to LogError.
        action->set_name(name.Value());
    } else if (log != nullptr) {
        LogError("No attribute displayName found for a KXCue node");
    }
    return 0;
}

// Appends the actions of the old cues to `cue` in document order. A cue that cannot be converted
// costs only its own action and the walk goes on; the one error passed to the caller is that of a
// slide timer cue.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertCue(const xmlNode* array, kx::data::Cue* cue,
                                                         MessageLog* log) {
    if (cue == nullptr) {
        return 0;  // templates: slides without a cue have no place for cue actions
    }
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        // libxml2 gives text nodes the name "text", so this skips the line breaks and indentation
        // between the cues, which would otherwise be logged as unhandled.
        if (NodeNameIs(child, "text")) {
            continue;
        }
        // Handled before an action is added, because this conversion works on the cue itself and
        // there would be no action to fill or remove.
        if (NodeNameIs(child, "KXSlideTimerCue")) {
            if (const ZelMigrationResult result = ConvertSlideTimerCue(child, cue, log);
                result != 0) {
                return result;
            }
            continue;
        }
        // The action is added first and filled in place, so each path below has to end either with
        // success or with its removal.
        Action* action = cue->add_actions();
        ConvertCueHeader(child, action, log);
        // Starting from failure means that a node no branch converts has its empty action removed
        // at the end of the loop.
        ZelMigrationResult result = kMigrationContentMalformed;
        if (NodeNameIs(child, "KXMediaCue")) {
            result = ConvertMediaCue(child, action, cue, log);
        } else if (NodeNameIs(child, "KXStageDisplayCue")) {
            // One old cue becomes two actions, the layout first and the slide target after it.
            // With actionType "1", for example, the cue gains a stage layout action and one
            // targeting the stage only.
            result = ConvertStageLayoutCue(child, action);
            // The first result must be dealt with here, since the second conversion overwrites it.
            // Removing a failed layout action before the next one is added also keeps RemoveLast
            // pointed at the right one.
            if (result != 0) {
                cue->mutable_actions()->RemoveLast();
            }
            action = cue->add_actions();
            result = ConvertSlideDestinationCue(child, action);
        } else if (NodeNameIs(child, "KXTimerCue")) {
            result = ConvertTimerCue(child, action);
        } else if (NodeNameIs(child, "KXPropCue")) {
            result = ConvertPropCue(child, action);
        } else if (NodeNameIs(child, "KXMessageCue")) {
            result = ConvertMessageCue(child, action);
        } else if (NodeNameIs(child, "KXMultiScreenCue")) {
            result = ConvertMultiScreenCue(child, action);
        } else if (NodeNameIs(child, "KXAudioCue")) {
            result = ConvertAudioCue(child, action, cue, log);
        } else if (NodeNameIs(child, "KXClearCue")) {
            result = ConvertClearCue(child, action);
        } else if (NodeNameIs(child, "KXCommModuleCue")) {
            result = ConvertCommunicationCue(child, action);
        } else if (NodeNameIs(child, "KXLiveVideoCue")) {
            // These two kinds are known and dropped without a log line; any other name is
            // reported. Both ways the result is still the initial failure, so the action goes.
            result = ConvertLiveVideoCue(child, action, log);
        } else if (!NodeNameIs(child, "KXMaskCue") && !NodeNameIs(child, "KXSocialMediaCue")) {
            LogError("Found a slide cue that we don't handle %s", NodeName(child));
        }
        if (result != 0) {
            // Removes by position, so the action that failed must still be the last one of the cue
            // at this point.
            cue->mutable_actions()->RemoveLast();
        }
    }
    return 0;
}

ZelMigrationResult Zel6Zel7DocumentMigration::ConvertMediaCue(const xmlNode* node, Action* action,
                                                              kx::data::Cue* cue, MessageLog* log) {
    action->set_type(Action::ACTION_TYPE_MEDIA);
    auto* media = action->mutable_media();
    const XmlAttribute behavior(node, "behavior");
    // A missing attribute becomes -1, which falls into the background branch and is logged there,
    // as are numbers other than 0, 1 and 2. The cue is kept in each case.
    const int32_t layer = behavior.HasValue() ? behavior.AsInt() : -1;
    if (layer == 2) {
        media->set_layer_type(Action::LAYER_TYPE_FOREGROUND);
    } else {
        if (layer != 0 && layer != 1) {
            LogError("No attribute behavior found for a KXMediaCue node");
        }
        media->set_layer_type(Action::LAYER_TYPE_BACKGROUND);
    }
    if (node->children == nullptr) {
        LogError("Didn't find child element for KXMediaCue");
        return kMigrationContentMalformed;
    }
    // The media element and the transition go to separate fields, so their order in the document
    // does not matter. Children of other names, white space included, leave the result at 0 and
    // are passed over.
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        ZelMigrationResult result = 0;
        if (NodeNameIs(child, "KXVideoElement")) {
            result = ConvertVideoElement(child, cue, nullptr, media->mutable_element(), log);
        } else if (NodeNameIs(child, "KXImageElement")) {
            result = ConvertImageElement(child, nullptr, media->mutable_element(), log);
        } else if (NodeNameIs(child, "KXTransition")) {
            result = ConvertTransition(child, media->mutable_transition(), log);
        }
        // The first child that fails ends the cue, and ConvertCue then discards what the earlier
        // children have already written.
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Audio becomes a media action like video and images, but the element's converter receives the
// whole media message. No layer type is set here.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertAudioCue(const xmlNode* node, Action* action,
                                                              kx::data::Cue* cue, MessageLog* log) {
    action->set_type(Action::ACTION_TYPE_MEDIA);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        // The first audio element decides the result, good or bad; later ones are not looked at.
        if (NodeNameIs(child, "KXAudioElement")) {
            return ConvertAudioElement(child, action->mutable_media(), cue, log);
        }
    }
    // Reached only when no audio element was found. The text tells an empty cue from one with
    // other children; the result is the same for both.
    LogError(node->children == nullptr ? "Didn't find child element for KXAudioCue"
                                       : "Never found KXAudioElement child node for Audio Action");
    return kMigrationContentMalformed;
}

// Live video is a media action on the input layer. As with audio, only the first matching element
// is converted and its result is the cue's result.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertLiveVideoCue(const xmlNode* node,
                                                                  Action* action, MessageLog* log) {
    action->set_type(Action::ACTION_TYPE_MEDIA);
    auto* media = action->mutable_media();
    media->set_layer_type(Action::LAYER_TYPE_INPUT);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (NodeNameIs(child, "KXLiveVideoElement")) {
            return ConvertLiveVideoElement(child, nullptr, media->mutable_element(), log);
        }
    }
    // Both cases fail alike and lose the action, together with the layer type set above; only the
    // logged reason differs.
    if (node->children == nullptr) {
        LogError("Missing child for KXLiveVideoCue with name %s", NodeName(node));
    } else {
        LogError("Missing child named KXLiveVideoElement for KXLiveVideoCue");
    }
    return kMigrationContentMalformed;
}

}  // namespace zel
