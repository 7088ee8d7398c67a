/*
 * Turns a slide text or notes message into a TextDocument. The RTF is read first and creates the
 * document kept in document_; the attributes, box settings and superscript conversion then change
 * it in place, and Read hands it to the caller. ReadRtf must therefore run before the Parse
 * methods, which use document_ without checking it. Attributes go to the document defaults, while
 * custom attributes with a range go to the runs inside it. The Map functions turn the message's
 * plain integers into enums, with a fallback for numbers they don't know.
 */
#include "kxtext/slidetext/ProtoReader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "graphicsData.pb.h"
#include "kxtext/TextFills.h"
#include "kxtext/slidetext/TextDocumentReader.h"
#include "presentationSlide.pb.h"

namespace kxtext {
namespace {

using Attributes = kx::data::Graphics_Text_Attributes;
using ParagraphStyle = kx::data::Graphics_Text_Attributes_Paragraph;
using TextList = kx::data::Graphics_Text_Attributes_Paragraph_TextList;
using CustomAttribute = kx::data::Graphics_Text_Attributes_CustomAttribute;

// Strings of the message are read up to their first zero byte, as the stored text always was.
icu::UnicodeString FromUtf8(const std::string& bytes) {
    // memchr gives null when there is no zero byte, and the whole string is then used. The bytes
    // "ab\0cd" give a length of 2.
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    const size_t length =
        zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes.data()) : bytes.size();
    // StringPiece takes a 32-bit length, so a string too long for it yields an empty result
    // instead of a wrapped, possibly negative length.
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return {};
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(bytes.data(), static_cast<int32_t>(length)));
}

Color FromProto(const kx::data::Color& color) {
    return Color{color.red(), color.green(), color.blue(), color.alpha()};
}

// Values 0 to 2 are cast directly, so the enumerators must keep the message's numbering. Anything
// else, such as 3 or -1, becomes Middle.
VerticalAlignment MapVerticalAlignment(int32_t value) {
    return value >= 0 && value <= 2 ? static_cast<VerticalAlignment>(value)
                                    : VerticalAlignment::Middle;
}

// 0 and unknown numbers both mean no scaling.
ScaleBehavior MapScaleBehavior(int32_t value) {
    switch (value) {
        case 1:
            return ScaleBehavior::AdjustContainerHeight;
        case 2:
            return ScaleBehavior::ScaleFontDown;
        case 3:
            return ScaleBehavior::ScaleFontUp;
        case 4:
            return ScaleBehavior::ScaleFontUpDown;
        default:
            return ScaleBehavior::None;
    }
}

TextTransform MapTransform(int32_t value) {
    switch (value) {
        case 1:
            return TextTransform::SingleLine;
        case 2:
            return TextTransform::OneWordPerLine;
        case 3:
            return TextTransform::OneCharacterPerLine;
        case 4:
            return TextTransform::ReplaceLineReturns;
        default:
            return TextTransform::None;
    }
}

// The message's numbering is not that of ParagraphAlignment, so it needs a switch where the RTF
// reader can cast. 0 and 4 both give Left; 2 and unknown numbers give Center.
ParagraphAlignment MapAlignment(int32_t value) {
    switch (value) {
        case 0:
        case 4:
            return ParagraphAlignment::Left;
        case 1:
            return ParagraphAlignment::Right;
        case 3:
            return ParagraphAlignment::Justified;
        default:
            return ParagraphAlignment::Center;
    }
}

Capitalization MapCapitalization(int32_t value) {
    switch (value) {
        case 1:
            return Capitalization::AllCaps;
        case 2:
            return Capitalization::SmallCaps;
        case 3:
            return Capitalization::TitleCase;
        case 4:
            return Capitalization::StartCase;
        default:
            return Capitalization::None;
    }
}

CharacterSizeMode MapCharacterSizeMode(int32_t value) {
    if (value == 1)
        return CharacterSizeMode::ScaledByDocumentHeight;
    if (value == 2)
        return CharacterSizeMode::ScaledByDocumentWidth;
    return CharacterSizeMode::Normal;
}

// The value is an index into kRows, so the order of the rows is part of the message format:
// inserting or moving a row changes the lists of stored text. Value 0 gives bullet 8, value 7
// gives number style 0 and value 8 gives number style 6.
ListLevelFormat MapNumberType(int32_t value) {
    struct Row {
        int32_t bullet;
        int32_t numberFormat;
        bool isBullet;
    };
    static constexpr Row kRows[] = {
        {8, 0, true}, {10, 0, true}, {4, 0, true},  {12, 0, true}, {2, 0, true},  {1, 0, true},
        {6, 0, true}, {0, 0, false}, {0, 6, false}, {0, 5, false}, {0, 4, false}, {0, 3, false},
    };
    // Kept when the value lies outside the table, for example -1 or 12: a bullet level with bullet
    // 0.
    Row row{0, 0, true};
    if (value >= 0 && value < static_cast<int32_t>(std::size(kRows)))
        row = kRows[value];
    // The fields not set here keep their defaults. They may count when ParseParagraphStyle
    // compares this level with those already in the document.
    ListLevelFormat level;
    level.SetBullet(row.bullet);
    level.SetNumberStyle(row.numberFormat);
    level.SetIsBullet(row.isBullet);
    return level;
}

std::shared_ptr<TextFillBase> MakeGradient(const kx::data::Graphics_Text_GradientFill& fill) {
    // A gradient of fewer than two stops repeats the colour it has (transparent when none), so a
    // one-stop gradient paints its one colour.
    const auto& stops = fill.gradient().stops();
    // Only the first two stops are used; a third and later ones have no effect.
    const Color start = stops.empty() ? Color{} : FromProto(stops[0].color());
    const Color end = stops.size() < 2 ? start : FromProto(stops[1].color());
    return std::make_shared<GradientTextFill>(start, end, fill.gradient().angle(),
                                              fill.stretch_to_document_bounds());
}

std::shared_ptr<TextFillBase> MakeMedia(const kx::data::Graphics_Text_MediaFill& fill) {
    auto media = std::make_shared<MediaTextFill>();
    media->SetMedia(fill.media());
    return media;
}

// Blur is checked before invert. An effect with neither still gives a fill, a solid one in the
// default colour, so the result is never null.
std::shared_ptr<TextFillBase> MakeBackgroundEffect(
    const kx::data::Graphics_BackgroundEffect& effect) {
    if (effect.has_backgroundblur()) {
        auto blur = std::make_shared<BackgroundBlurTextFill>();
        blur->SetSaturation(effect.backgroundblur().saturation());
        blur->SetBlurAmount(effect.backgroundblur().blur_amount());
        return blur;
    }
    if (effect.has_backgroundinvert())
        return std::make_shared<BackgroundInvertTextFill>();
    return std::make_shared<SolidTextFill>(Color{});
}

// Applies one custom attribute to run settings; `wholeDocument` when they are the defaults,
// which take neither chords nor the preserve-colour flag.
void ApplyCustomAttribute(const CustomAttribute& custom, RunSettings& settings,
                          bool wholeDocument) {
    // One custom attribute carries one feature. The four fill kinds all write the same fill, so
    // when several apply to a run the last one processed wins.
    switch (custom.Attribute_case()) {
        case CustomAttribute::kCapitalization:
            settings.SetCapitalization(MapCapitalization(custom.capitalization()));
            break;
        // Replaces the size the run got from its RTF. ConvertLegacySuperscripts runs later and
        // multiplies this size, not the RTF one.
        case CustomAttribute::kOriginalFontSize:
            settings.SetFontSize(custom.original_font_size());
            break;
        case CustomAttribute::kFontScaleFactor:
            settings.SetFontScaleFactor(custom.font_scale_factor());
            break;
        case CustomAttribute::kTextGradientFill:
            settings.SetFill(MakeGradient(custom.text_gradient_fill()));
            break;
        case CustomAttribute::kShouldPreserveForegroundColor:
            if (!wholeDocument)
                settings.SetPreserveForegroundColor(custom.should_preserve_foreground_color());
            break;
        case CustomAttribute::kChord:
            if (!wholeDocument)
                settings.SetChord(FromUtf8(custom.chord()));
            break;
        case CustomAttribute::kCutOutFill:
            settings.SetFill(std::make_shared<CutOutTextFill>());
            break;
        case CustomAttribute::kMediaFill:
            settings.SetFill(MakeMedia(custom.media_fill()));
            break;
        case CustomAttribute::kBackgroundEffect:
            settings.SetFill(MakeBackgroundEffect(custom.background_effect()));
            break;
        case CustomAttribute::kCharacterSizeMode:
            settings.SetCharacterSizeMode(MapCharacterSizeMode(custom.character_size_mode()));
            break;
        // A kind this switch doesn't know leaves the settings as they are.
        default:
            break;
    }
}

// Halves the level, rounding up, and enlarges the font by two to the power of the halved level's
// magnitude, dropping any fraction. Level 3 at size 24 becomes level 2 at size 96. Rounding up
// works towards zero for subscripts: level -3 becomes -1 and doubles the size, and level -1
// becomes 0 with only the fraction of the size dropped.
void ConvertSuperscript(RunSettings& settings) {
    const int32_t level = settings.GetSuperscript();
    // Returning here also keeps a fractional size, such as 10.5, from being truncated on ordinary
    // text.
    if (level == 0)
        return;
    const auto halved = static_cast<int32_t>(std::ceil(static_cast<double>(level) / 2.0));
    settings.SetSuperscript(halved);
    settings.SetFontSize(
        std::trunc(settings.GetFontSize() * std::pow(2.0, std::abs(static_cast<double>(halved)))));
}

}  // namespace

ProtoReader::ProtoReader(int32_t mode) : mode_(mode == 0 ? 2 : mode) {}

// Drops a document left behind by a read that ended in an exception. TextDocumentReader::Read
// returns a document even for broken or empty RTF, so document_ is set once this returns.
void ProtoReader::ReadRtf(const std::string& bytes) {
    document_.reset();
    TextDocumentReader reader;
    document_ = reader.Read(FromUtf8(bytes));
}

// The order matters: the attributes need the document built from the RTF, and the superscript
// conversion needs the sizes and levels that the attributes set.
std::unique_ptr<TextDocument> ProtoReader::Read(const kx::data::Graphics_Text& text) {
    ReadRtf(text.rtf_data());
    if (text.has_attributes())
        ParseAttributes(text.attributes());
    if (text.has_shadow()) {
        const auto& shadow = text.shadow();
        document_->GetShadow()
            .SetEnabled(shadow.enable())
            .SetAngle(static_cast<float>(shadow.angle()))
            .SetOffset(static_cast<float>(shadow.offset()))
            .SetRadius(static_cast<float>(shadow.radius()))
            .SetOpacity(static_cast<float>(shadow.opacity()))
            .SetColor(FromProto(shadow.color()));
    }
    // This field and the scale behaviour, transform and delimiter are applied without a presence
    // check, so an unset field sets its default value on the document.
    document_->SetVerticalAlignment(MapVerticalAlignment(text.vertical_alignment()));
    document_->SetScaleBehavior(MapScaleBehavior(text.scale_behavior()));
    if (text.has_margins()) {
        const Margins& current = document_->GetMargins();
        // Margins found in the RTF win over the message's. The message's four are taken only when
        // all four in the document are zero within 1e-10; a left margin of 7 alone keeps the
        // document's set unchanged.
        const bool unset = std::abs(current.left) < 1e-10 && std::abs(current.top) < 1e-10 &&
                           std::abs(current.right) < 1e-10 && std::abs(current.bottom) < 1e-10;
        if (unset) {
            const auto& margins = text.margins();
            document_->SetMargins(
                Margins{margins.left(), margins.top(), margins.right(), margins.bottom()});
        }
    }
    document_->SetTransform(MapTransform(text.transform()));
    document_->SetTransformDelimiter(FromUtf8(text.transformdelimiter()));
    if (text.has_chord_zud())
        ParseChordZud(text.chord_zud());
    // Must come last and run once per text, because converting twice would enlarge it again: level
    // 1 at size 24 becomes level 1 at 48, and a second pass would give 96. The message's flag
    // marks text that needs no conversion.
    if (mode_ == 1 && !text.is_superscript_standardized())
        ConvertLegacySuperscripts();
    // A member is not moved implicitly on return, hence the explicit move. It leaves document_
    // null until the next ReadRtf, so the reader can be used again.
    return std::move(document_);
}

// Notes take only RTF and attributes here: no shadow, margins or other box settings, and no
// superscript conversion, whatever the mode.
std::unique_ptr<TextDocument> ProtoReader::Read(const kx::data::PresentationSlide_Notes& notes) {
    ReadRtf(notes.rtf_data());
    if (notes.has_attributes())
        ParseAttributes(notes.attributes());
    return std::move(document_);
}

// Writes the document defaults, field by field, then applies the custom attributes. Runs read from
// RTF keep their own formatting, except where a custom attribute's range covers them or the
// document has no text.
void ProtoReader::ParseAttributes(const Attributes& attributes) {
    RunSettings& run = document_->GetAttributes().run;
    if (attributes.has_font()) {
        const auto& font = attributes.font();
        const icu::UnicodeString family = FromUtf8(font.family());
        const icu::UnicodeString style = FromUtf8(font.face());
        // The message knows only bold or not bold, which becomes weight 700 or 400. Family and
        // face are each passed twice.
        run.SetFont(FontDescriptor(family, style, family, style, icu::UnicodeString(),
                                   FromUtf8(font.name()), {}, font.bold() ? 700 : 400, 5,
                                   font.italic(), 0, {}));
        run.SetFontSize(font.size());
    }
    // Like superscript, stroke, kerning and ligatures below, this is set without a presence check,
    // so an unset value replaces the default with no capitalization.
    run.SetCapitalization(MapCapitalization(attributes.capitalization()));
    switch (attributes.fill_case()) {
        case Attributes::kTextSolidFill:
            run.SetFill(std::make_shared<SolidTextFill>(FromProto(attributes.text_solid_fill())));
            break;
        case Attributes::kTextGradientFill:
            run.SetFill(MakeGradient(attributes.text_gradient_fill()));
            break;
        case Attributes::kCutOutFill:
            run.SetFill(std::make_shared<CutOutTextFill>());
            break;
        case Attributes::kMediaFill:
            run.SetFill(MakeMedia(attributes.media_fill()));
            break;
        case Attributes::kBackgroundEffect:
            run.SetFill(MakeBackgroundEffect(attributes.background_effect()));
            break;
        default:
            break;
    }
    if (attributes.has_underline_style())
        run.SetUnderline(attributes.underline_style().style() != 0);
    if (attributes.has_underline_color())
        run.SetUnderlineColor(FromProto(attributes.underline_color()));
    if (attributes.has_paragraph_style()) {
        ParseParagraphStyle(attributes.paragraph_style());
        // With no text there is no RTF formatting to protect, so the first paragraph takes the
        // defaults just parsed.
        if (!document_->HasText()) {
            if (auto first = document_->GetParagraph(0))
                first->SetSettings(document_->GetAttributes().paragraph);
        }
    }
    run.SetSuperscript(attributes.superscript());
    if (attributes.has_strikethrough_style())
        run.SetStrikethrough(attributes.strikethrough_style().style() != 0);
    // Without a stroke colour the outline takes the fill's colour, or the default colour if there
    // is no fill. The fill switch above must therefore run first. A fill set later by a custom
    // attribute does not change this colour.
    const Color strokeColor = attributes.has_stroke_color()
                                  ? FromProto(attributes.stroke_color())
                                  : (run.GetFill() ? run.GetFill()->GetColor() : Color{});
    run.SetStroke(TextStroke{attributes.stroke_width(), strokeColor});
    // A fully transparent background counts as none, so the run defaults keep whatever background
    // they had.
    if (attributes.has_background_color() && attributes.background_color().alpha() != 0.0f)
        run.SetBackgroundColor(FromProto(attributes.background_color()));
    run.SetCharacterSpacing(attributes.kerning());
    // Only 1 turns ligatures off; 0, and so an unset field, leaves them on.
    run.SetLigatures(attributes.ligature_style() != 1);
    // Applied after the plain fields, so a custom attribute for the whole document overrides them,
    // for instance a solid fill with a gradient.
    for (const auto& custom : attributes.custom_attributes())
        ParseCustomAttribute(custom);
    // Done after the custom attributes so that the first run of an empty document receives those
    // defaults too. It replaces all of the run's settings.
    if (!document_->HasText()) {
        auto first = document_->GetParagraph(0);
        if (first && first->GetRunCount() > 0)
            first->GetRun(0)->SetSettings(document_->GetAttributes().run);
    }
}

// Fills the default paragraph settings, which start from what the new document holds. Line height
// is taken as a multiple, and line_spacing is added as a separate amount.
void ProtoReader::ParseParagraphStyle(const ParagraphStyle& style) {
    ParagraphSettings& paragraph = document_->GetAttributes().paragraph;
    paragraph.SetAlignment(MapAlignment(style.alignment()))
        .SetFirstLineIndent(style.first_line_head_indent())
        .SetLeftIndent(style.head_indent())
        .SetRightIndent(style.tail_indent())
        .SetLineSpacingMode(LineSpacingMode::Multiple)
        .SetLineSpacing(style.line_height_multiple())
        .SetAdditionalLineSpacing(style.line_spacing())
        .SetSpacingAfter(style.paragraph_spacing())
        .SetSpacingBefore(style.paragraph_spacing_before());
    for (const auto& stop : style.tab_stops())
        paragraph.AddTabStop(TabStop{stop.location(), TabAlignment::Left});
    // A missing or disabled list leaves the list index untouched.
    if (!style.has_text_list() || !style.text_list().is_enabled())
        return;
    const ListLevelFormat level = MapNumberType(style.text_list().number_type());
    // The list of the defaults goes into the RTF with the document's other lists when the
    // document is written back. Reusing an equal one-level list keeps the list table from
    // growing by one list on every write-and-read cycle.
    auto& lists = document_->GetLists();
    // -1 means not found. Only lists of exactly one equal level match: if list 0 has two levels
    // and list 1 is equal, index 1 is used and nothing is added.
    int32_t index = -1;
    for (size_t i = 0; i < lists.size(); ++i) {
        if (lists[i].size() == 1 && lists[i][0] == level) {
            index = static_cast<int32_t>(i);
            break;
        }
    }
    if (index < 0) {
        lists.push_back({level});
        index = static_cast<int32_t>(lists.size()) - 1;
    }
    // The list has a single level, so 0 is the only valid level.
    paragraph.SetListIndex(index).SetListLevel(0);
}

void ProtoReader::ParseChordZud(const kx::data::Graphics_Text_ChordZud& chords) {
    ChordZudSettings& settings = document_->GetChordDisplay();
    settings.enabled = chords.enabled();
    settings.color = FromProto(chords.color());
    const int32_t notation = chords.notation();
    // Notations 1 to 3 are kept; any other number, such as 5, becomes 0.
    settings.notation = notation >= 1 && notation <= 3 ? notation : 0;
}

// The method is const because it changes the document behind the pointer, not the reader itself.
void ProtoReader::ParseCustomAttribute(const CustomAttribute& custom) const {
    if (custom.Attribute_case() == CustomAttribute::ATTRIBUTE_NOT_SET)
        return;
    // A negative end marks an attribute for the whole document, which goes to the defaults.
    // Otherwise start and end select the runs to change, and start is not looked at for the
    // negative case.
    const int32_t end = custom.range().end();
    if (end < 0) {
        ApplyCustomAttribute(custom, document_->GetAttributes().run, true);
        return;
    }
    document_->ForEachRunInRange(Range(custom.range().start(), end), true,
                                 [&custom](const std::shared_ptr<RunBase>& run) {
                                     ApplyCustomAttribute(custom, run->GetSettings(), false);
                                 });
}

// The defaults belong to no run, so they are converted separately after the walk.
void ProtoReader::ConvertLegacySuperscripts() {
    document_->ForEachRunInRange(Range(), false, [](const std::shared_ptr<RunBase>& run) {
        ConvertSuperscript(run->GetSettings());
    });
    ConvertSuperscript(document_->GetAttributes().run);
}

}  // namespace kxtext
