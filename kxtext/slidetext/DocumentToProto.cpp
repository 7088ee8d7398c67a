/*
 * Converts a text document into the protobuf message for slide text. The public function stores
 * the whole document as RTF, copies the document-wide settings next to it and has ToProto
 * translate the default attributes. ToProto ends with a pass over the runs, in which
 * AddRunAttributes appends range-bound entries for settings such as gradients, chords and font
 * scaling. Small mapping functions translate the engine's enums into the numbers of the message.
 */
#include "kxtext/slidetext/DocumentToProto.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "graphicsData.pb.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/rtf/DocumentWriter.h"
#include "kxtext/slidetext/WriteDocument.h"

namespace kxtext {
namespace {

using Attributes = kx::data::Graphics_Text_Attributes;
using CustomAttribute = kx::data::Graphics_Text_Attributes_CustomAttribute;

// toUTF8String appends to its target, so the string has to start out empty. ICU replaces unpaired
// surrogates on the way, which keeps the result valid UTF-8, as protobuf string fields require.
std::string ToUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Components are copied without rescaling. Callers get out from a mutable_ accessor, which marks
// the colour as present even if all its components are zero.
void ToProto(const Color& color, kx::data::Color* out) {
    out->set_red(color.red);
    out->set_green(color.green);
    out->set_blue(color.blue);
    out->set_alpha(color.alpha);
}

// Gives lines drawn with the text a colour to follow. Text without a fill counts as opaque white
// here, the same choice that ToProto makes for the fill itself.
Color FillColor(const std::shared_ptr<TextFillBase>& fill) {
    return fill ? fill->GetColor() : kOpaqueWhite;
}

// The results are the numbers of the message's enum, spelled out so that reordering TextTransform
// cannot change what is stored. A member without a case gives 0.
int32_t TransformValue(TextTransform transform) {
    switch (transform) {
        case TextTransform::SingleLine:
            return 1;
        case TextTransform::ReplaceLineReturns:
            return 4;
        case TextTransform::OneWordPerLine:
            return 2;
        case TextTransform::OneCharacterPerLine:
            return 3;
        default:
            return 0;
    }
}

// Down is 2 and up is 3 in the message. A behaviour without a case gives 0.
int32_t ScaleBehaviorValue(ScaleBehavior behavior) {
    switch (behavior) {
        case ScaleBehavior::AdjustContainerHeight:
            return 1;
        case ScaleBehavior::ScaleFontUp:
            return 3;
        case ScaleBehavior::ScaleFontDown:
            return 2;
        case ScaleBehavior::ScaleFontUpDown:
            return 4;
        default:
            return 0;
    }
}

// In the message right is 1 and centre is 2, the other way round from the RTF Alignment token, so
// the two numberings must not be mixed.
int32_t AlignmentValue(ParagraphAlignment alignment) {
    switch (alignment) {
        case ParagraphAlignment::Center:
            return 2;
        case ParagraphAlignment::Right:
            return 1;
        case ParagraphAlignment::Justified:
            return 3;
        default:
            return 0;
    }
}

int32_t CapitalizationValue(Capitalization capitalization) {
    switch (capitalization) {
        case Capitalization::AllCaps:
            return 1;
        case Capitalization::SmallCaps:
            return 2;
        case Capitalization::TitleCase:
            return 3;
        case Capitalization::StartCase:
            return 4;
        default:
            return 0;  // AllLowercase has no value of its own
    }
}

// Bullets and numbers share one result range: 0 to 6 are bullets and 7 to 11 are number styles.
// Bullet indexes map in pairs, so 8 and 9 both give 0, and any index outside 2 to 13 becomes a
// hyphen. As several inputs share a result, the mapping cannot be reversed.
int32_t NumberTypeValue(const ListLevelFormat& level) {
    if (level.IsBullet()) {
        switch (level.GetBulletIndex()) {
            case 2:
            case 3:
                return 4;  // disc
            case 4:
            case 5:
                return 2;  // circle
            case 6:
            case 7:
                return 6;  // square
            case 8:
            case 9:
                return 0;  // box
            case 10:
            case 11:
                return 1;  // check
            case 12:
            case 13:
                return 3;  // diamond
            default:
                return 5;  // hyphen
        }
    }
    // Reached for levels that are not bullets. Styles 5, 8 and 10 all give 9, and anything outside
    // 3 to 10 gives 7.
    switch (level.GetNumberStyle()) {
        case 3:
            return 11;
        case 4:
            return 10;
        case 5:
        case 8:
        case 10:
            return 9;
        case 6:
        case 7:
        case 9:
            return 8;
        default:
            return 7;
    }
}

void GradientToProto(const GradientTextFill& fill, kx::data::Graphics_Text_GradientFill* out) {
    out->set_stretch_to_document_bounds(fill.GetStretchToDocumentBounds());
    auto* gradient = out->mutable_gradient();
    gradient->set_type(kx::data::Graphics_Gradient::TYPE_LINEAR);
    gradient->set_angle(fill.GetAngle());
    gradient->set_length(1.0);
    // The order matters: the first colour becomes the stop at 0.0 and the end colour the one at
    // 1.0.
    const Color colors[2] = {fill.GetColor(), fill.GetEndColor()};
    for (int i = 0; i < 2; ++i) {
        auto* stop = gradient->add_stops();
        ToProto(colors[i], stop->mutable_color());
        stop->set_position(i == 0 ? 0.0 : 1.0);
        stop->set_blend_point(0.5);
    }
}

void BlurToProto(const BackgroundBlurTextFill& fill, kx::data::Graphics_BackgroundEffect* out) {
    auto* blur = out->mutable_backgroundblur();
    blur->set_blur_amount(fill.GetBlurAmount());
    blur->set_saturation(fill.GetSaturation());
}

// Every call appends a new entry, and the callers set one value on each, so a run with a chord and
// a gradient gets two entries with the same range. The entry belongs to attributes; the pointer is
// only for filling it in.
CustomAttribute* AddCustom(Attributes& attributes, const Range& range) {
    CustomAttribute* custom = attributes.add_custom_attributes();
    custom->mutable_range()->set_start(range.start);
    custom->mutable_range()->set_end(range.end);
    return custom;
}

// Looks at the run's own settings without comparing them with the defaults, so a value equal to
// the default is still written. A run with none of these settings adds nothing unless scalesFonts
// is set.
void AddRunAttributes(Attributes& attributes, const Range& range, const RunSettings& run,
                      bool scalesFonts) {
    // Written for every run when fonts scale. The size keeps its fraction here, unlike the default
    // font size in ToProto.
    if (scalesFonts) {
        AddCustom(attributes, range)->set_original_font_size(run.GetFontSize());
        AddCustom(attributes, range)->set_font_scale_factor(run.GetFontScaleFactor());
    }
    // None adds no entry, while AllLowercase passes this test and adds one with the value 0.
    if (run.GetCapitalization() != Capitalization::None) {
        AddCustom(attributes, range)
            ->set_capitalization(static_cast<Attributes::Capitalization>(
                CapitalizationValue(run.GetCapitalization())));
    }
    // The casts below rely on GetKind() naming the concrete class, so a new kind needs its own
    // case with the matching type. Kinds without a case add no entry.
    if (const auto& fill = run.GetFill()) {
        switch (fill->GetKind()) {
            case TextFillKind::Gradient:
                GradientToProto(static_cast<const GradientTextFill&>(*fill),
                                AddCustom(attributes, range)->mutable_text_gradient_fill());
                break;
            case TextFillKind::Media:
                AddCustom(attributes, range)
                    ->mutable_media_fill()
                    ->mutable_media()
                    ->CopyFrom(static_cast<const MediaTextFill&>(*fill).GetMedia());
                break;
            case TextFillKind::CutOut:
                // The call is made for its side effect: asking for the mutable message marks it as
                // present, and there is nothing to set in it. The background inversion below works
                // the same way.
                AddCustom(attributes, range)->mutable_cut_out_fill();
                break;
            case TextFillKind::BackgroundBlur:
                BlurToProto(static_cast<const BackgroundBlurTextFill&>(*fill),
                            AddCustom(attributes, range)->mutable_background_effect());
                break;
            case TextFillKind::BackgroundInvert:
                AddCustom(attributes, range)
                    ->mutable_background_effect()
                    ->mutable_backgroundinvert();
                break;
            default:
                break;
        }
    }
    if (!run.GetChord().isEmpty())
        AddCustom(attributes, range)->set_chord(ToUtf8(run.GetChord()));
    if (run.GetPreserveForegroundColor())
        AddCustom(attributes, range)->set_should_preserve_foreground_color(true);
    // Only the two modes tied to the document's size are stored. They are cast and not mapped, so
    // their numbers in CharacterSizeMode must stay equal to those in the message.
    const CharacterSizeMode sizeMode = run.GetCharacterSizeMode();
    if (sizeMode == CharacterSizeMode::ScaledByDocumentHeight ||
        sizeMode == CharacterSizeMode::ScaledByDocumentWidth) {
        AddCustom(attributes, range)
            ->set_character_size_mode(
                static_cast<Attributes::CharacterSizeMode>(static_cast<int32_t>(sizeMode)));
    }
}

// Translates the defaults first and appends the entries of the runs last. The document supplies
// the lists, the scale behaviour and the runs, and must not be null.
Attributes ToProto(const TextDocumentAttributes& defaults, const TextDocument* document) {
    Attributes attributes;
    const RunSettings& run = defaults.run;
    const ParagraphSettings& paragraph = defaults.paragraph;
    attributes.set_capitalization(
        static_cast<Attributes::Capitalization>(CapitalizationValue(run.GetCapitalization())));

    auto* font = attributes.mutable_font();
    const FontDescriptor& descriptor = run.GetFont();
    font->set_family(ToUtf8(descriptor.GetFamilyName()));
    font->set_face(ToUtf8(descriptor.GetStyleName()));
    // The PostScript name is preferred, and the full name steps in when the descriptor has none.
    font->set_name(ToUtf8(descriptor.GetPostScriptName().isEmpty()
                              ? descriptor.GetFullName()
                              : descriptor.GetPostScriptName()));
    // Drops the fraction, so 24.7 is stored as 24.
    font->set_size(std::trunc(run.GetFontSize()));
    // On the usual weight scale 600 is semi-bold, so semi-bold already counts as bold while
    // medium, at 500, does not.
    font->set_bold(descriptor.GetWeight() >= 600);
    font->set_italic(descriptor.IsItalic());

    attributes.set_kerning(run.GetCharacterSpacing());

    auto* style = attributes.mutable_paragraph_style();
    style->set_alignment(static_cast<kx::data::Graphics_Text_Attributes_Alignment>(
        AlignmentValue(paragraph.GetAlignment())));
    style->set_first_line_head_indent(paragraph.GetFirstLineIndent());
    style->set_head_indent(paragraph.GetLeftIndent());
    style->set_tail_indent(paragraph.GetRightIndent());
    // The spacing is a factor only in Multiple mode. In another mode it may be a length, and 18
    // points passed on here would read as 18 lines, so the neutral 1.0 is used.
    style->set_line_height_multiple(paragraph.GetLineSpacingMode() == LineSpacingMode::Multiple
                                        ? paragraph.GetLineSpacing()
                                        : 1.0);
    style->set_line_spacing(paragraph.GetAdditionalLineSpacing());
    style->set_paragraph_spacing(paragraph.GetSpacingAfter());
    style->set_paragraph_spacing_before(paragraph.GetSpacingBefore());
    // Creates the list message even for a paragraph outside any list; is_enabled is set only once
    // a valid level has been found.
    auto* list = style->mutable_text_list();
    const auto& lists = document->GetLists();
    // A negative index turns into a huge number in this cast, which is why the condition below
    // tests the signed values too.
    const auto listIndex = static_cast<size_t>(paragraph.GetListIndex());
    const auto levelIndex = static_cast<size_t>(paragraph.GetListLevel());
    // The order of the tests matters: lists[listIndex] may be touched only after listIndex is
    // known to be in range.
    if (paragraph.GetListIndex() >= 0 && listIndex < lists.size() &&
        paragraph.GetListLevel() >= 0 && levelIndex < lists[listIndex].size()) {
        const ListLevelFormat& level = lists[listIndex][levelIndex];
        list->set_is_enabled(true);
        list->set_number_type(
            static_cast<kx::data::Graphics_Text_Attributes_Paragraph_TextList_NumberType>(
                NumberTypeValue(level)));
        list->set_prefix(ToUtf8(level.GetPrefix()));
        list->set_postfix(ToUtf8(level.GetSuffix()));
        list->set_starting_number(level.GetStart());
    }
    for (const TabStop& stop : paragraph.GetTabStops())
        style->add_tab_stops()->set_location(stop.position);

    ToProto(run.GetStroke().color, attributes.mutable_stroke_color());
    attributes.set_stroke_width(run.GetStroke().width);
    attributes.set_superscript(run.GetSuperscript());
    attributes.set_ligature_style(run.GetLigatures() ? Attributes::LIGATURE_STYLE_DEFAULT
                                                     : Attributes::LIGATURE_STYLE_NONE);

    // Unlike the run version, this always produces a fill: opaque white when there is none, and a
    // solid colour for kinds without a case.
    const auto& fill = run.GetFill();
    if (!fill) {
        ToProto(kOpaqueWhite, attributes.mutable_text_solid_fill());
    } else {
        switch (fill->GetKind()) {
            case TextFillKind::Gradient:
                GradientToProto(static_cast<const GradientTextFill&>(*fill),
                                attributes.mutable_text_gradient_fill());
                break;
            case TextFillKind::CutOut:
                attributes.mutable_cut_out_fill();
                break;
            case TextFillKind::Media:
                attributes.mutable_media_fill()->mutable_media()->CopyFrom(
                    static_cast<const MediaTextFill&>(*fill).GetMedia());
                break;
            case TextFillKind::BackgroundInvert:
                attributes.mutable_background_effect()->mutable_backgroundinvert();
                break;
            case TextFillKind::BackgroundBlur:
                BlurToProto(static_cast<const BackgroundBlurTextFill&>(*fill),
                            attributes.mutable_background_effect());
                break;
            default:
                ToProto(fill->GetColor(), attributes.mutable_text_solid_fill());
                break;
        }
    }
    // The line has no colour of its own here and takes that of the fill, which for a gradient is
    // its first stop.
    if (run.GetStrikethrough()) {
        auto* strike = attributes.mutable_strikethrough_style();
        strike->set_style(kx::data::Graphics_Text_Attributes_Underline::STYLE_SINGLE);
        strike->set_pattern(kx::data::Graphics_Text_Attributes_Underline::PATTERN_SOLID);
        ToProto(FillColor(fill), attributes.mutable_strikethrough_color());
    }
    if (run.GetUnderline()) {
        auto* underline = attributes.mutable_underline_style();
        underline->set_style(kx::data::Graphics_Text_Attributes_Underline::STYLE_SINGLE);
        underline->set_pattern(kx::data::Graphics_Text_Attributes_Underline::PATTERN_SOLID);
        // An underline colour set on the run wins over the colour of the fill.
        ToProto(run.GetUnderlineColor() ? *run.GetUnderlineColor() : FillColor(fill),
                attributes.mutable_underline_color());
    }
    // Left unset when there is no background, which keeps "none" distinct from a transparent
    // colour.
    if (run.GetBackgroundColor())
        ToProto(*run.GetBackgroundColor(), attributes.mutable_background_color());

    // AdjustContainerHeight is left out because it changes the container and not the fonts.
    const ScaleBehavior scale = document->GetScaleBehavior();
    const bool scalesFonts = scale == ScaleBehavior::ScaleFontUp ||
                             scale == ScaleBehavior::ScaleFontDown ||
                             scale == ScaleBehavior::ScaleFontUpDown;
    document->ForEachRun([&](const Range& range, const std::shared_ptr<RunBase>& each) {
        AddRunAttributes(attributes, range, each->GetSettings(), scalesFonts);
    });
    return attributes;
}

}  // namespace

// Dereferences the document without a test, so it must not be null.
kx::data::Graphics_Text DocumentToProto(const TextDocument* document) {
    kx::data::Graphics_Text text;
    // Declared outside the block so that the text outlives the writer, which is destroyed before
    // the rest of the message is built.
    std::string rtf;
    {
        rtf::DocumentWriter writer;
        rtf = WriteDocumentUtf8(writer, document);
    }
    // Cast directly, so the engine's numbers must match the message's; the transform and the scale
    // behaviour go through mapping functions instead.
    text.set_vertical_alignment(static_cast<kx::data::Graphics_Text_VerticalAlignment>(
        static_cast<int32_t>(document->GetVerticalAlignment())));
    text.set_transform(
        static_cast<kx::data::Graphics_Text_Transform>(TransformValue(document->GetTransform())));
    text.set_transformdelimiter(ToUtf8(document->GetDelimiterInEffect()));
    text.set_scale_behavior(static_cast<kx::data::Graphics_Text_ScaleBehavior>(
        ScaleBehaviorValue(document->GetScaleBehavior())));
    // Moves the text to avoid copying a possibly large string; rtf must not be read after this.
    text.set_rtf_data(std::move(rtf));
    const Margins& margins = document->GetMargins();
    auto* insets = text.mutable_margins();
    insets->set_left(margins.left);
    insets->set_right(margins.right);
    insets->set_top(margins.top);
    insets->set_bottom(margins.bottom);
    const TextShadow& shadow = document->GetShadow();
    // Filled in even when the shadow is off, so its settings are kept and the enable flag decides.
    auto* outShadow = text.mutable_shadow();
    outShadow->set_angle(shadow.GetAngle());
    outShadow->set_offset(shadow.GetOffset());
    outShadow->set_radius(shadow.GetRadius());
    outShadow->set_opacity(shadow.GetOpacity());
    outShadow->set_enable(shadow.IsEnabled());
    ToProto(shadow.GetColor(), outShadow->mutable_color());
    outShadow->set_style(kx::data::Graphics_Shadow::STYLE_DROP);
    *text.mutable_attributes() = ToProto(document->GetAttributes(), document);
    text.set_is_superscript_standardized(true);
    const ChordZudSettings& chords = document->GetChordDisplay();
    auto* outChords = text.mutable_chord_zud();
    outChords->set_enabled(chords.enabled);
    outChords->set_notation(
        static_cast<kx::data::Graphics_Text_ChordZud_Notation>(chords.notation));
    // Without a colour of their own the chords leave the field unset.
    if (chords.color)
        ToProto(*chords.color, outChords->mutable_color());
    return text;
}

}  // namespace kxtext
