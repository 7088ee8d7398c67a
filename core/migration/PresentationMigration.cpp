/*
 * Turns an old XML presentation into a Presentation message that is built up in presentation_ and
 * written out at the end. Migrate creates the empty message before the inherited migration runs,
 * because the overrides here write straight into it. Root attributes fill the document's own
 * fields, while child nodes and arrays are dispatched by name to the timeline, Bible reference,
 * transition, groups and arrangements. Slides become cues in one flat list, and groups refer to
 * them by identifier. Errors differ in reach: some drop one entry, a bad timeline drops only the
 * timeline, and others are returned to the caller.
 */
#include "core/migration/PresentationMigration.h"

#include <cstdio>

#include "action.pb.h"
#include "common/TextUtils.h"
#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/ValueFormats.h"
#include "core/migration/XmlAttribute.h"
#include "cue.pb.h"
#include "hotKey.pb.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"

namespace zel {
namespace {

using kx::data::Presentation;

void AppendEscape(std::string& out, uint32_t unit) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%d", static_cast<int>(static_cast<int16_t>(unit)));
    out += buffer;
}

// Keeps a well-formed old identifier so that references to it still match; otherwise a new one is
// generated, which no reference in the old document can name.
void SetUUID(kx::data::UUID* target, const XmlAttribute& attribute) {
    target->set_string(attribute.IsUUIDString() ? attribute.Value() : NewUUIDString());
}

}  // namespace

Zel6Zel7PresentationDocumentMigration::Zel6Zel7PresentationDocumentMigration() = default;

// Close runs in this body, while presentation_ still exists; members are destroyed only after it
// returns.
Zel6Zel7PresentationDocumentMigration::~Zel6Zel7PresentationDocumentMigration() { Close(); }

// Starts every run with an empty message, so nothing carries over from an earlier document.
// Replacing the message also destroys the previous one, so a pointer obtained from Document() must
// not be used across a second call.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::Migrate(const char* inputPath,
                                                                  const char* outputPath,
                                                                  const IEffectCatalog* effects,
                                                                  MessageLog* log) {
    presentation_ = std::make_unique<Presentation>();
    return Zel6Zel7DocumentMigration::Migrate(inputPath, outputPath, effects, log);
}

// Dereferences presentation_ without a check, so it relies on Migrate having created the message.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::WriteDocument(MessageLog* log) {
    return WriteMessage(*presentation_, log);
}

bool Zel6Zel7PresentationDocumentMigration::NotesToRtf(const std::string& notes,
                                                       std::string* rtf) {
    *rtf = "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss;}{\\colortbl;\\red255\\green255\\blue255;}"
           "\\f0\\fs48\\cf1\\uc0";
    std::string body;
    bool needSpace = true;
    const bool valid = common::ForEachUtf8CodePoint(notes, [&](uint32_t codePoint) {
        if (codePoint < 128) {
            if (needSpace) {
                body += ' ';
                needSpace = false;
            }
            // These three characters are RTF syntax, so text containing them needs a backslash to
            // stay text.
            if (codePoint == '\\' || codePoint == '{' || codePoint == '}') {
                body += '\\';
            }
            body += static_cast<char>(codePoint);
            return;
        }
        if (codePoint > 0xFFFF) {
            // RTF escapes are 16 bits wide: a code point beyond them travels as its surrogate
            // pair, as every RTF reader expects.
            const uint32_t offset = codePoint - 0x10000;
            AppendEscape(body, 0xD800 + (offset >> 10));
            AppendEscape(body, 0xDC00 + (offset & 0x3FF));
        } else {
            AppendEscape(body, codePoint);
        }
        // Set after every escape but used only by a following ASCII character; a further escape or
        // the closing brace begins with a character that ends the number by itself.
        needSpace = true;
    });
    // Text gathered before the bad bytes is dropped too, so a caller gets either all of the notes
    // or none.
    if (!valid) {
        body.clear();
    }
    // The pair has to go first: replacing single \r or \n earlier would turn one Windows line
    // break into two paragraphs. The replacements contain no raw line breaks, so a later pass
    // cannot touch the result of an earlier one, and their trailing space ends the \pard control
    // word.
    ReplaceAll(body, "\r\n", "\\par\\pard ");
    ReplaceAll(body, "\r", "\\par\\pard ");
    ReplaceAll(body, "\n", "\\par\\pard ");
    *rtf += body;
    *rtf += '}';
    return valid;
}

// Copies only the attributes that are present, so an absent one leaves its field unset rather than
// set to an empty string or zero. The ccli message itself is created in any case. Only a missing
// CCLIDisplay is logged, and the display flag is written even then.
void Zel6Zel7PresentationDocumentMigration::ConvertCCLI() {
    auto* ccli = presentation_->mutable_ccli();
    if (const XmlAttribute a(root_, "CCLIAuthor"); a.HasValue()) {
        ccli->set_author(a.Value());
    }
    if (const XmlAttribute a(root_, "CCLIArtistCredits"); a.HasValue()) {
        ccli->set_artist_credits(a.Value());
    }
    if (const XmlAttribute a(root_, "CCLISongTitle"); a.HasValue()) {
        ccli->set_song_title(a.Value());
    }
    if (const XmlAttribute a(root_, "CCLIPublisher"); a.HasValue()) {
        ccli->set_publisher(a.Value());
    }
    if (const XmlAttribute a(root_, "CCLICopyrightYear"); a.HasValue()) {
        ccli->set_copyright_year(a.AsUInt());
    }
    if (const XmlAttribute a(root_, "CCLISongNumber"); a.HasValue()) {
        ccli->set_song_number(a.AsUInt());
    }
    const XmlAttribute display(root_, "CCLIDisplay");
    if (!display.HasValue()) {
        LogError("Missing RootNode attribute CCLIDisplay");
    }
    ccli->set_display(display.AsBool());
}

// Fills the document-level fields, then hands over to the inherited ConvertRoot, whose result is
// the only one returned. Missing or unreadable attributes here are logged or replaced by defaults
// and do not stop the migration.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertRoot(MessageLog* log) {
    presentation_->set_name(GetDocumentName());
    FillApplicationInfo(presentation_->mutable_application_info(), log);
    ConvertCCLI();
    SetUUID(presentation_->mutable_uuid(), XmlAttribute(root_, "uuid"));
    // Must follow FillApplicationInfo, so that the platform recorded in the old document has the
    // last word. Any value other than "1" or "2" leaves the platform as that call left it.
    const XmlAttribute os(root_, "os");
    if (os.Equals("1")) {
        presentation_->mutable_application_info()->set_platform(
            kx::data::ApplicationInfo::PLATFORM_WINDOWS);
    } else if (os.Equals("2")) {
        presentation_->mutable_application_info()->set_platform(
            kx::data::ApplicationInfo::PLATFORM_MACOS);
    }
    if (const XmlAttribute category(root_, "category"); category.HasValue()) {
        presentation_->set_category(category.Value());
    } else {
        LogError("Missing RootNode attribute category");
    }
    if (const XmlAttribute notes(root_, "notes"); notes.HasValue()) {
        presentation_->set_notes(notes.Value());
    } else {
        LogError("Missing RootNode attribute notes");
    }
    auto* background = presentation_->mutable_background();
    const XmlAttribute color(root_, "backgroundColor");
    if (!color.HasValue() || color.Value().empty()) {
        LogError("Missing RootNode attribute backgroundColor");
    }
    // Absent, empty and unparsable colors all end as fully transparent white. All four channels
    // are set, so nothing that a failed parse may have written survives.
    if (!color.HasValue() || color.Value().empty() ||
        ParseColor(background->mutable_color(), color.Value()) != 0) {
        auto* white = background->mutable_color();
        white->set_red(1);
        white->set_green(1);
        white->set_blue(1);
        white->set_alpha(0);
    }
    const XmlAttribute drawing(root_, "drawingBackgroundColor");
    if (!drawing.HasValue()) {
        LogError("Missing RootNode attribute drawingBackgroundColor");
    }
    // The enabled flag comes from drawingBackgroundColor and is independent of whether the color
    // above could be read.
    background->set_is_enabled(drawing.AsBool());
    const XmlAttribute chordChart(root_, "chordChartPath");
    if (!chordChart.HasValue()) {
        LogError("Missing RootNode attribute chordChartPath");
    } else if (!chordChart.Value().empty()) {
        SetURLAbsoluteString(presentation_->mutable_chord_chart(), chordChart.Value().c_str());
    }
    // Stored as found, without checking that such an arrangement exists. It can still match
    // because ConvertArrangements keeps the old identifiers unchanged.
    if (const XmlAttribute selected(root_, "selectedArrangementID");
        selected.HasValue() && !selected.Value().empty()) {
        presentation_->mutable_selected_arrangement()->set_string(selected.Value());
    }
    return Zel6Zel7DocumentMigration::ConvertRoot(log);
}

// Handles the nodes that only a presentation has and passes the rest to the base class. Failures
// are returned to the caller, except for those of the timeline.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertChildNodes(const xmlNode* node,
                                                                            MessageLog* log) {
    if (NodeNameIs(node, "KXTimeline")) {
        // A failed timeline may already hold some cues, so it is cleared as a whole and the
        // document goes on without one.
        if (ConvertTimeline(node, log) != 0) {
            presentation_->clear_timeline();
        }
        return 0;
    }
    if (NodeNameIs(node, "KXBibleReference")) {
        return ConvertBibleReference(node);
    }
    // The Bible reference also occurs as a generic dictionary that is told apart by its
    // kxXMLIvarName. Dictionaries with another name are ignored as a success, but one without a
    // name counts as malformed.
    if (NodeNameIs(node, "dictionary")) {
        const XmlAttribute name(node, "kxXMLIvarName");
        if (!name.HasValue()) {
            LogError("Found an dictionary without a kxXMLIvarName %s", NodeName(node));
            return kMigrationContentMalformed;
        }
        return name.Equals("KXBibleReference") ? ConvertBibleReference(node) : 0;
    }
    if (NodeNameIs(node, "KXTransition")) {
        return ConvertTransition(node, presentation_->mutable_transition(), log);
    }
    return Zel6Zel7DocumentMigration::ConvertChildNodes(node, log);
}

// A failing group stops the conversion of this array with an error, whereas arrangements report
// none because bad ones are simply left out. Array names not known here go to the base class.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertArrays(const xmlNode* node,
                                                                        MessageLog* log) {
    const XmlAttribute name(node, "kxXMLIvarName");
    if (!name.HasValue()) {
        LogError("Found an array without a kxXMLIvarName %s", NodeName(node));
        return kMigrationContentMalformed;
    }
    if (name.Equals("groups")) {
        return ConvertGroups(node, log);
    }
    if (name.Equals("arrangements")) {
        ConvertArrangements(node, log);
        return 0;
    }
    return Zel6Zel7DocumentMigration::ConvertArrays(node, log);
}

// Refuses every slide that arrives by this route. Grouped slides don't pass through here, since
// ConvertGroupSlides converts them directly.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertDisplaySlideToCue(const xmlNode*,
                                                                                   MessageLog*) {
    LogError("Found a slide outside of a group; a presentation keeps every slide in a group");
    return kMigrationContentMalformed;
}

// Adds one cue group per KXSlideGrouping, in document order, and converts its slides right away.
// Foreign children are skipped, and a missing name or color does not reject the group, but the
// first slide failure ends the loop and is returned.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertGroups(const xmlNode* array,
                                                                        MessageLog* log) {
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "KXSlideGrouping")) {
            if (log != nullptr) {
                LogWarning("Found an invalid child in a grouping array with name %s",
                           NodeName(child));
            }
            continue;
        }
        auto* entry = presentation_->add_cue_groups();
        auto* group = entry->mutable_group();
        if (const XmlAttribute name(child, "name"); name.HasValue()) {
            group->set_name(name.Value());
        } else if (log != nullptr) {
            LogError("Missing attribute name for groupNode");
        }
        SetUUID(group->mutable_uuid(), XmlAttribute(child, "uuid"));
        const XmlAttribute color(child, "color");
        if ((!color.HasValue() || color.Value().empty()) && log != nullptr) {
            LogError("Missing attribute color for groupNode");
        }
        // The fallback is fully transparent black, with every channel written in case a failed
        // parse left some of them set.
        if (!color.HasValue() || color.Value().empty() ||
            ParseColor(group->mutable_color(), color.Value()) != 0) {
            auto* clear = group->mutable_color();
            clear->set_red(0);
            clear->set_green(0);
            clear->set_blue(0);
            clear->set_alpha(0);
        }
        // Passes the position of the group just added, so with three groups present the index is
        // 2. ConvertGroupSlides needs it to attach cue identifiers to the right group.
        if (const ZelMigrationResult result = ConvertGroupSlides(
                child, presentation_.get(), presentation_->cue_groups_size() - 1, log);
            result != 0) {
            return result;
        }
    }
    return 0;
}

// Appends each slide to the cue list of target and records its identifier in the group at
// groupIndex, which must already exist. Slides may sit directly under the group node or inside its
// "slides" array; both are handled by the same loop. The identifier is copied after the conversion
// because a newly added cue has none yet.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertGroupSlides(
    const xmlNode* group, kx::data::Presentation* target, int groupIndex, MessageLog* log) {
    const xmlNode* child = group->children;
    while (child != nullptr) {
        if (NodeNameIs(child, "KXDisplaySlide")) {
            auto* cue = target->add_cues();
            if (const ZelMigrationResult result =
                    ConvertKXDisplaySlideElementToCue(child, cue, log);
                result != 0) {
                return result;
            }
            *target->mutable_cue_groups(groupIndex)->add_cue_identifiers() = cue->uuid();
        } else if (NodeNameIs(child, "array")) {
            const XmlAttribute name(child, "kxXMLIvarName");
            if (!name.HasValue()) {
                LogError("Found an array of elements without a propert IvarName");
                return kMigrationContentMalformed;
            }
            if (name.Equals("slides")) {
                // The walk goes on inside the slides and ends with them.
                child = child->children;
                // Skips the step to the next sibling, so the first slide is examined too. An empty
                // array makes child null and ends the loop.
                continue;
            }
        }
        child = child->next;
    }
    return 0;
}

// Reads each arrangement into a local message and adds it only when it is complete, so a rejected
// one leaves no trace. Group identifiers keep their order and repetitions, as when a chorus is
// played twice, and are not checked against the converted groups.
void Zel6Zel7PresentationDocumentMigration::ConvertArrangements(const xmlNode* array,
                                                                MessageLog* log) {
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "KXSongArrangement")) {
            if (log != nullptr) {
                LogWarning("Recieved a child in the arrangement array thats not valid with name %s",
                           NodeName(child));
            }
            continue;
        }
        Presentation::Arrangement arrangement;
        const XmlAttribute uuid(child, "uuid");
        // Unlike a group, an arrangement without a proper identifier gets no replacement and is
        // left out.
        if (!uuid.IsUUIDString()) {
            if (log != nullptr) {
                LogError("Missing attribute uuid for kxSongArrangementNode");
            }
            continue;
        }
        arrangement.mutable_uuid()->set_string(uuid.Value());
        if (const XmlAttribute name(child, "name"); name.HasValue()) {
            arrangement.set_name(name.Value());
        } else if (log != nullptr) {
            LogError("Missing attribute name for kxSongArrangementNode");
        }
        bool valid = true;
        for (const xmlNode* item = child->children; item != nullptr && valid; item = item->next) {
            if (!NodeNameIs(item, "array")) {
                continue;
            }
            const XmlAttribute name(item, "kxXMLIvarName");
            if (!name.HasValue()) {
                if (log != nullptr) {
                    LogError("Found an array of items without a propert IvarName");
                }
                // Ends the scan of this arrangement and discards it; the outer loop continues with
                // the next one.
                valid = false;
            } else if (name.Equals("groupIDs")) {
                for (const xmlNode* id = item->children; id != nullptr; id = id->next) {
                    // An identifier without text names no group; it is skipped.
                    if (NodeNameIs(id, "NSString") && id->children != nullptr) {
                        arrangement.add_group_identifiers()->set_string(NodeText(id));
                    }
                }
            }
        }
        if (valid) {
            *presentation_->add_arrangements() = std::move(arrangement);
        }
    }
}

// Reads the loop flag and then the cue and media arrays. A nonzero result makes ConvertChildNodes
// clear the whole timeline, including the cues added so far, so errors are returned only for a
// nameless array or a failing media track.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertTimeline(const xmlNode* node,
                                                                          MessageLog* log) {
    auto* timeline = presentation_->mutable_timeline();
    const XmlAttribute loop(node, "loop");
    if (!loop.HasValue()) {
        LogError("Missing attribute loop for timelineNode");
    }
    timeline->set_loop(loop.AsBool());
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "array")) {
            if (log != nullptr) {
                LogWarning("Invalid xml child in timeline with name %s", NodeName(child));
            }
            continue;
        }
        const XmlAttribute name(child, "kxXMLIvarName");
        if (!name.HasValue()) {
            if (log != nullptr) {
                LogError("Found an array without a kxXMLIvarName %s", NodeName(child));
            }
            return kMigrationContentMalformed;
        }
        if (name.Equals("timeCues")) {
            ConvertTimelineCues(child, log);
        } else if (name.Equals("mediaTracks")) {
            // The timeline node goes along because the playback rate is an attribute of the
            // timeline, not of the track.
            if (const ZelMigrationResult result = ConvertTimelineMediaTracks(child, node, log);
                result != 0) {
                return result;
            }
        } else if (log != nullptr) {
            LogWarning("Invalid xml child in timeline array with name %s", NodeName(child));
        }
    }
    return 0;
}

namespace {

// Shared by both kinds of timeline cue. A missing time is logged and the trigger time is still
// written, while a missing name leaves the name unset.
void ReadTimelineCueTiming(const xmlNode* node, kx::data::Presentation_Timeline_Cue* cue) {
    const XmlAttribute stamp(node, "timeStamp");
    if (!stamp.HasValue()) {
        LogError("Missing attribute timeStamp for KXTimelineCue");
    }
    cue->set_trigger_time(stamp.AsDouble());
    if (const XmlAttribute name(node, "displayName"); name.HasValue()) {
        cue->set_name(name.Value());
    } else {
        LogError("No attribute displayName found for a KXMediaCue node");
    }
}

}  // namespace

// Produces two kinds of timeline cue: a KXMediaCue carries its own action, while a KXTimelineCue
// only points at another cue by identifier. Entries that can't be converted are dropped one by
// one, so this step never fails the timeline.
void Zel6Zel7PresentationDocumentMigration::ConvertTimelineCues(const xmlNode* array,
                                                                MessageLog* log) {
    auto* timeline = presentation_->mutable_timeline();
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        if (NodeNameIs(child, "KXMediaCue")) {
            auto* cue = timeline->add_cues();
            auto* action = cue->mutable_action();
            if (ConvertCueHeader(child, action, log) != 0 ||
                ConvertMediaCue(child, action, nullptr, log) != 0) {
                // The cue had to be added first to give the action a place to live, so failure
                // takes it out again. It is still the last entry at this point; adding another cue
                // before this check would remove the wrong one.
                timeline->mutable_cues()->RemoveLast();
                continue;
            }
            ReadTimelineCueTiming(child, cue);
            continue;
        }
        if (!NodeNameIs(child, "KXTimelineCue")) {
            LogWarning("Invalid xml child in timeline cue array with name %s", NodeName(child));
            continue;
        }
        // Checked before a cue is added, so a rejected entry needs no removal. The identifier is
        // not looked up among the converted cues.
        const XmlAttribute object(child, "representedObjectUUID");
        if (!object.HasValue()) {
            LogError("Missing attribute representedObjectUUID for KXTimelineCue");
            continue;
        }
        auto* cue = timeline->add_cues();
        ReadTimelineCueTiming(child, cue);
        cue->mutable_cue_id()->set_string(object.Value());
    }
}

// Turns a track URL into an enabled media action with full volume. Nodes of other kinds are
// skipped, but a track with empty text is an error that costs the document its timeline.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertTimelineMediaTracks(
    const xmlNode* array, const xmlNode* timelineNode, MessageLog*) {
    auto* timeline = presentation_->mutable_timeline();
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "NSURL") && !NodeNameIs(child, "NSString")) {
            LogWarning("Invalid xml child in timeline audio track array with name %s",
                       NodeName(child));
            continue;
        }
        const std::string url = NodeText(child);
        if (url.empty()) {
            LogError("Timeline audio track without URL found");
            return kMigrationContentMalformed;
        }
        // The timeline has a single audio action, and this returns the same one for every track,
        // so with several tracks the last URL stands.
        auto* action = timeline->mutable_audio_action();
        action->set_type(kx::data::Action::ACTION_TYPE_MEDIA);
        action->set_isenabled(true);
        action->mutable_uuid()->set_string(NewUUIDString());
        auto* element = action->mutable_media()->mutable_element();
        element->mutable_uuid()->set_string(NewUUIDString());
        SetURLAbsoluteString(element->mutable_url(), url.c_str());
        auto* audio = element->mutable_audio();
        audio->mutable_audio()->set_volume(1.0);
        const XmlAttribute rate(timelineNode, "playBackRate");
        // Rates that are missing, negative or practically zero fall back to normal speed: 0.5 is
        // kept, while 0 becomes 1.0.
        audio->mutable_transport()->set_play_rate(
            rate.HasValue() && rate.AsDouble() > 0.001 ? rate.AsDouble() : 1.0);
    }
    return 0;
}

// Checks that all eight attributes are present before touching the document, so a malformed
// reference leaves no half-filled message behind. Only presence is checked; an empty value passes.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertBibleReference(
    const xmlNode* node) {
    static const char* const kRequired[] = {
        "bookIndex",  "bookName", "chapterStart",    "chapterEnd",
        "verseStart", "verseEnd", "translationName", "translationAbbreviation"};
    for (const char* name : kRequired) {
        if (!XmlAttribute(node, name).HasValue()) {
            LogError("Missing attribute %s for bibleReferenceNode", name);
            return kMigrationContentMalformed;
        }
    }
    auto* reference = presentation_->mutable_bible_reference();
    reference->set_book_index(XmlAttribute(node, "bookIndex").AsUInt());
    reference->set_book_name(XmlAttribute(node, "bookName").Value());
    reference->mutable_chapter_range()->set_start(XmlAttribute(node, "chapterStart").AsInt());
    reference->mutable_chapter_range()->set_end(XmlAttribute(node, "chapterEnd").AsInt());
    reference->mutable_verse_range()->set_start(XmlAttribute(node, "verseStart").AsInt());
    reference->mutable_verse_range()->set_end(XmlAttribute(node, "verseEnd").AsInt());
    reference->set_translation_name(XmlAttribute(node, "translationName").Value());
    // The old format has one abbreviation, which serves as both the display and the internal one.
    const std::string abbreviation = XmlAttribute(node, "translationAbbreviation").Value();
    reference->set_translation_display_abbreviation(abbreviation);
    reference->set_translation_internal_abbreviation(abbreviation);
    return 0;
}

// Builds one cue with a slide action from a KXDisplaySlide. The order matters: the identity comes
// first because the action takes its name from the cue, and the slide action is added before the
// arrays are converted because they may add further actions. Missing attributes are only logged,
// while failures in the slide attributes, a transition or the arrays are returned.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertKXDisplaySlideElementToCue(
    const xmlNode* node, kx::data::Cue* cue, MessageLog* log) {
    ConvertDisplaySlideIdentity(node, cue);
    const XmlAttribute hotKey(node, "hotKey");
    if (!hotKey.HasValue()) {
        LogError("Missing attribute hotKey for displaySlideNode");
    } else if (hotKey.Value().size() == 1) {
        const char letter = hotKey.Value()[0];
        const char lower = (letter >= 'A' && letter <= 'Z') ? letter - 'A' + 'a' : letter;
        if (lower >= 'a' && lower <= 'z') {
            cue->mutable_hot_key()->set_code(static_cast<kx::data::KeyCode>(
                kx::data::KEY_CODE_ANSI_A + (lower - 'a')));
        }
    }
    // Has to remain the cue's first action, since the last step of this method finds it again at
    // index 0.
    auto* action = cue->add_actions();
    action->set_name(cue->name());
    action->set_isenabled(true);
    action->mutable_uuid()->set_string(NewUUIDString());
    ConvertSlideCueAttributes(node, action, log, cue);
    // Set after ConvertSlideCueAttributes so that this type stands whatever that call did.
    // ConvertSlideTimerCue looks for an action of this type, so it must be in place before a timer
    // is converted.
    action->set_type(kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE);
    auto* slide = action->mutable_slide()->mutable_presentation();
    const XmlAttribute chordChart(node, "chordChartPath");
    if (!chordChart.HasValue()) {
        LogError("Missing displaySlideNode attribute chordChartPath");
    } else if (!chordChart.Value().empty()) {
        SetURLAbsoluteString(slide->mutable_chord_chart(), chordChart.Value().c_str());
    }
    const XmlAttribute notes(node, "notes");
    if (!notes.HasValue()) {
        LogError("Missing displaySlideNode attribute notes");
    } else {
        std::string rtf;
        // A failed conversion is not fatal: rtf then holds a valid document without text, and that
        // is stored.
        if (!NotesToRtf(notes.Value(), &rtf)) {
            LogError("Failed to encode notes to UTF8");
        }
        slide->mutable_notes()->set_rtf_data(std::move(rtf));
    }
    auto* base = slide->mutable_base_slide();
    if (const ZelMigrationResult result = ConvertSlideAttributes(base, cue, node, log);
        result != 0) {
        return result;
    }
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (NodeNameIs(child, "KXTransition")) {
            if (const ZelMigrationResult result =
                    ConvertTransition(child, slide->mutable_transition(), log);
                result != 0) {
                return result;
            }
        }
    }
    // The re-fetch matters: the slide action's storage may move while the cue gains actions.
    return ConvertSlideArrays(node, cue->mutable_actions(0)->mutable_slide()->mutable_presentation()
                                        ->mutable_base_slide(),
                              0.0, cue, log);
}

// Applies a slide timer to the cue as a whole, as a completion time and a target, rather than
// adding an action. A duration of 8 with loopToBeginning set means that after 8 seconds the first
// cue follows; without the flag it is the next one. Always reports success.
ZelMigrationResult Zel6Zel7PresentationDocumentMigration::ConvertSlideTimerCue(
    const xmlNode* node, kx::data::Cue* cue, MessageLog*) {
    const XmlAttribute duration(node, "duration");
    if (!duration.HasValue()) {
        LogError("We don't have a duration for a slide timer cue");
    }
    // Takes effect only if the cue already has a slide action; otherwise the timer is dropped. One
    // match is enough because the settings belong to the cue, not to the action.
    for (const auto& action : cue->actions()) {
        if (action.type() == kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE) {
            // A timer without a duration still advances, after 5 seconds.
            cue->set_completion_time(duration.HasValue() ? duration.AsDouble() : 5.0);
            cue->set_completion_action_type(kx::data::Cue::COMPLETION_ACTION_TYPE_AFTER_TIME);
            cue->set_completion_target_type(XmlAttribute(node, "loopToBeginning").AsBool()
                                                ? kx::data::Cue::COMPLETION_TARGET_TYPE_FIRST
                                                : kx::data::Cue::COMPLETION_TARGET_TYPE_NEXT);
            break;
        }
    }
    return 0;
}

}  // namespace zel
