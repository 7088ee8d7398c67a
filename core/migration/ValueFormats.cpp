/*
 * Turns the value texts of old documents into protobuf messages and plain values. The composite
 * parsers cut fields off the front of their text with SplitField, then read them through
 * FloatField or DoubleField. ParseColor also serves ParseShadow and ConvertStrokeDictionary, which
 * pass its error code on unchanged. ParseColor and ParseRect touch their target only once every
 * field has been read; the other two fill theirs step by step, so a failure keeps the parts
 * already set.
 */
#include "core/migration/ValueFormats.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "color.pb.h"
#include "common/Base64.h"
#include "base/logging/Log.h"
#include "core/migration/SafeXml.h"
#include "core/migration/XmlAttribute.h"
#include "graphicsData.pb.h"
#include "url.pb.h"

namespace zel {
namespace {

// Splits `text` at the first occurrence of `separator`: the field before it, `text` keeps the rest.
bool SplitField(std::string& text, char separator, std::string* field) {
    // From "1 0 0 1" a blank cuts off "1" and leaves "0 0 1". Two separators in a row give an
    // empty field, which the number readers refuse. Without a separator both strings stay as they
    // were.
    const std::size_t at = text.find(separator);
    if (at == std::string::npos) {
        return false;
    }
    *field = text.substr(0, at);
    text.erase(0, at + 1);
    return true;
}

bool FloatField(const std::string& field, float* out) {
    bool consumed = false;
    *out = ReadFloat(field.c_str(), &consumed);
    // strtof accepts "inf" and "nan" and turns overflow into infinity, so a consumed number must
    // also be finite. Text after the number is ignored: "12pt" reads as 12. The out value is
    // written even when the result is false.
    return consumed && std::isfinite(*out);
}

bool DoubleField(const std::string& field, double* out) {
    bool consumed = false;
    *out = ReadDouble(field.c_str(), &consumed);
    return consumed && std::isfinite(*out);
}

}  // namespace

int ParseColor(kx::data::Color* color, std::string text) {
    const std::string whole = text;
    std::string red;
    std::string green;
    std::string blue;
    if (!SplitField(text, ' ', &red)) {
        LogError("Failed to parse red value from string %s", whole.c_str());
        return -4;
    }
    const std::string afterRed = text;
    if (!SplitField(text, ' ', &green)) {
        LogError("Failed to parse green value from string %s", afterRed.c_str());
        return -4;
    }
    const std::string afterGreen = text;
    if (!SplitField(text, ' ', &blue)) {
        LogError("Failed to parse blue value from string %s", afterGreen.c_str());
        return -4;
    }
    float values[4];
    // Alpha is all that remains after the third blank; the number reader stops after its first
    // number, so further text does no harm.
    const std::string* fields[4] = {&red, &green, &blue, &text};
    static const char* const kNames[4] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; ++i) {
        if (!FloatField(*fields[i], &values[i])) {
            LogError("Failed to parse %s value from string %s", kNames[i], whole.c_str());
            return -4;
        }
    }
    color->set_red(values[0]);
    color->set_green(values[1]);
    color->set_blue(values[2]);
    color->set_alpha(values[3]);
    return 0;
}

int ParseRect(kx::data::Graphics_Rect* rect, std::string text) {
    ReplaceAll(text, "{", "");
    ReplaceAll(text, "}", "");
    const std::string whole = text;
    std::string fields[5];
    static const char* const kNames[5] = {"x", "y", "z", "width", "height"};
    // Four splits take x, y, z and width, and the rest starts with the height: "{0 0 0 100 50}"
    // gives width 100 and height 50.
    for (int i = 0; i < 4; ++i) {
        const std::string left = text;
        if (!SplitField(text, ' ', &fields[i])) {
            LogError("Failed to parse %s value from string %s", kNames[i], left.c_str());
            return -4;
        }
    }
    fields[4] = text.substr(0, text.find(' '));
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // The null target skips z: its field must be present, but its text is never read as a number.
    double* targets[5] = {&x, &y, nullptr, &width, &height};
    for (int i = 0; i < 5; ++i) {
        if (targets[i] != nullptr && !DoubleField(fields[i], targets[i])) {
            LogError("Failed to parse %s value from string %s", kNames[i], whole.c_str());
            return -4;
        }
    }
    constexpr double kLimit = 100000.0;
    // Oversized extents are zeroed before the origin is worked out, so they cannot shift it: x 10
    // with width -200000 gives origin 10 and width 0.
    if (std::fabs(width) > kLimit) {
        width = 0;
    }
    if (std::fabs(height) > kLimit) {
        height = 0;
    }
    // A negative extent runs back from the origin. x 100 with width -40 becomes origin 60 and
    // width 40, so the stored size is never negative.
    double originX = width < 0 ? x + width : x;
    double originY = height < 0 ? y + height : y;
    // Tested after the shift, because that can push a valid x over the limit: -99990 with width
    // -50 gives -100040, stored as 0.
    if (std::fabs(originX) > kLimit) {
        originX = 0;
    }
    if (std::fabs(originY) > kLimit) {
        originY = 0;
    }
    rect->mutable_origin()->set_x(originX);
    rect->mutable_origin()->set_y(originY);
    rect->mutable_size()->set_width(std::fabs(width));
    rect->mutable_size()->set_height(std::fabs(height));
    return 0;
}

// Expects radius, colour and offset parted by bars. "5|0 0 0 0.5|{3, -4}" gives radius 5, black at
// opacity 0.5, and an offset of length 5 at about 306.87 degrees.
int ParseShadow(kx::data::Graphics_Shadow* shadow, std::string text) {
    const std::string whole = text;
    std::string field;
    double radius = 0;
    if (!SplitField(text, '|', &field) || !DoubleField(field, &radius)) {
        LogError("Failed to parse shadow blur radius value from string %s", whole.c_str());
        return -4;
    }
    shadow->set_radius(radius);
    const std::string afterRadius = text;
    if (!SplitField(text, '|', &field)) {
        LogError("Failed to parse shadow color value from string %s", afterRadius.c_str());
        return -4;
    }
    if (const int result = ParseColor(shadow->mutable_color(), field); result != 0) {
        return result;
    }
    // The colour's alpha moves into the opacity. It must be read before the next line resets it to
    // 1, or the opacity would be lost.
    shadow->set_opacity(static_cast<double>(shadow->color().alpha()));
    shadow->mutable_color()->set_alpha(1.0f);
    ReplaceAll(text, "{", "");
    ReplaceAll(text, "}", "");
    std::string dxText;
    double dx = 0;
    double dy = 0;
    // The blank after the comma needs no trimming, since strtod skips leading white space.
    if (!SplitField(text, ',', &dxText) || !DoubleField(dxText, &dx) || !DoubleField(text, &dy)) {
        LogError("Failed to parse shadow offset from string %s", text.c_str());
        return -4;
    }
    double angle = std::atan2(dy, dx) * 57.2957763671875;
    // atan2 gives -180 to 180 degrees; negative angles are turned into the matching positive ones,
    // so -53.13 becomes 306.87.
    if (angle < 0) {
        angle = std::fmod(angle, 360.0) + 360.0;
    }
    shadow->set_angle(angle);
    shadow->set_offset(std::hypot(dx, dy));
    shadow->set_style(kx::data::Graphics_Shadow::STYLE_DROP);
    return 0;
}

int ConvertStrokeDictionary(const xmlNode* dictionary, kx::data::Graphics_Stroke* stroke) {
    // Nodes with other names are passed over, and a later NSColor or NSNumber overrides an earlier
    // one. A dictionary with neither still succeeds and gets the solid style.
    for (const xmlNode* child = dictionary->children; child != nullptr; child = child->next) {
        if (NodeNameIs(child, "NSColor")) {
            if (const int result = ParseColor(stroke->mutable_color(), NodeText(child));
                result != 0) {
                return result;
            }
        } else if (NodeNameIs(child, "NSNumber")) {
            double width = 0;
            if (!DoubleField(NodeText(child), &width)) {
                LogError("Failed to parse stroke width from string %s", NodeText(child).c_str());
                return -4;
            }
            stroke->set_width(width);
        }
    }
    stroke->set_style(kx::data::Graphics_Stroke::STYLE_SOLID_LINE);
    return 0;
}

std::string DecodeBase64(const std::string& text) {
    // Old documents wrap their Base64 in lines and may end it with anything; what decoded up to
    // there is kept rather than losing the whole value.
    return *common::DecodeBase64(
        text, common::Base64Rules{.skipWhitespace = true, .stopAtInvalid = true});
}

void SetURLAbsoluteString(kx::data::URL* url, const char* text) {
    // A std::string must not be built from a null pointer, so null becomes an empty URL.
    url->set_absolute_string(text != nullptr ? text : "");
}

void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    // An empty search text matches at every position, so the loop below would never end.
    if (search.empty()) {
        return;
    }
    std::size_t at = 0;
    while (text.size() >= search.size() && (at = text.find(search, at)) != std::string::npos) {
        text.replace(at, search.size(), replacement);
        // Continuing behind the inserted text keeps a replacement that contains the search text
        // from being replaced again without end.
        at += replacement.size();
    }
}

int64_t ParseIsoDate(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    // Read by hand rather than with sscanf: "%f" follows the host's decimal separator.
    const char* cursor = text.c_str();
    int fields[5] = {};
    static const char kSeparators[5] = {'-', '-', 'T', ':', ':'};
    for (int i = 0; i < 5; ++i) {
        char* end = nullptr;
        const long value = std::strtol(cursor, &end, 10);
        // Each number must be followed at once by its own separator. The range keeps the narrowing
        // to int and the year subtraction from overflowing; strtol's own saturated results fall
        // outside it too.
        if (end == cursor || *end != kSeparators[i] || value < -100000 || value > 100000) {
            return 0;
        }
        fields[i] = static_cast<int>(value);
        cursor = end + 1;
    }
    bool consumed = false;
    const double seconds = ReadDouble(cursor, &consumed);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. Leap
    // seconds 60 and 61 pass.
    if (!consumed || !(seconds >= 0.0 && seconds < 62.0)) {
        return 0;
    }
    std::tm broken{};
    // tm counts years from 1900 and months from 0, so 2020-01 is stored as 120 and 0.
    broken.tm_year = fields[0] - 1900;
    broken.tm_mon = fields[1] - 1;
    broken.tm_mday = fields[2];
    broken.tm_hour = fields[3];
    broken.tm_min = fields[4];
    // The fraction is cut off, not rounded: "1970-01-01T00:01:05.9Z" gives 65.
    broken.tm_sec = static_cast<int>(seconds);
    broken.tm_isdst = -1;
    // The stamps end in "Z": they are UTC, whatever zone this machine is in.
    return static_cast<int64_t>(timegm(&broken));
}

}  // namespace zel
