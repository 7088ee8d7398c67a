// Bezier path, web and text crawler elements of old slides.
#include <cmath>
#include <string>

#include "common/Uuid.h"
#include "base/logging/Log.h"
#include "core/migration/DocumentMigration.h"
#include "core/migration/ValueFormats.h"
#include "core/migration/XmlAttribute.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"

namespace zel {

// Turns text such as "{50,20}" into a point relative to the frame and returns 0 on success. The
// text is taken by value because the braces are stripped from this copy. The point is written only
// after every check has passed, so a failure leaves it as it was.
ZelMigrationResult Zel6Zel7DocumentMigration::ParsePoint(std::string text,
                                                         kx::data::Graphics_Point* point,
                                                         double width, double height) {
    ReplaceAll(text, "{", "");
    ReplaceAll(text, "}", "");
    const std::size_t comma = text.find(',');
    bool xRead = false;
    bool yRead = false;
    double x = 0;
    double y = 0;
    // Without a comma both read flags stay false, and the text is rejected by the check below.
    if (comma != std::string::npos) {
        x = ReadDouble(text.substr(0, comma).c_str(), &xRead);
        y = ReadDouble(text.c_str() + comma + 1, &yRead);
    }
    // Infinite and NaN values are refused even if they read as numbers, because the division below
    // would carry them into the stored point.
    if (!xRead || !yRead || !std::isfinite(x) || !std::isfinite(y)) {
        LogError("Failed to parse x value from string %s", text.c_str());
        return kMigrationContentMalformed;
    }
    // Points are stored as fractions of the frame; a frame without area would store infinities.
    if (width == 0 || height == 0) {
        LogError("Path point %s lies in a frame without width or height", text.c_str());
        return kMigrationContentMalformed;
    }
    // In a frame 200 wide and 80 high, "{50,20}" is stored as 0.25 and 0.25. Text outside the
    // frame gives fractions below 0 or above 1, which are kept.
    point->set_x(x / width);
    point->set_y(y / height);
    return 0;
}

// Rebuilds the path's points from the KXPoint children. The element's bounds must be filled before
// this runs, since their size is the divisor in ParsePoint. On an error the points added so far
// stay in the element, so a caller must not use it as a finished path.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertBezierPoints(
    const xmlNode* array, kx::data::Graphics_Element* element) {
    auto* path = element->mutable_path();
    // Clearing first means that a second "points" array replaces the first one instead of adding
    // to it.
    path->clear_points();
    const double width = element->bounds().size().width();
    const double height = element->bounds().size().height();
    for (const xmlNode* child = array->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "KXPoint")) {
            continue;
        }
        auto* bezier = path->add_points();
        const XmlAttribute at(child, "point");
        if (!at.HasValue()) {
            LogError("Missing actual control point");
            return kMigrationContentMalformed;
        }
        if (ParsePoint(at.Value(), bezier->mutable_point(), width, height) != 0) {
            return kMigrationContentMalformed;
        }
        const XmlAttribute behind(child, "behindControlPoint");
        const XmlAttribute front(child, "frontControlPoint");
        // One control point is enough to make the point curved. The missing one is set to the
        // point itself, so with only frontControlPoint given, q0 equals the point and q1 holds the
        // parsed value.
        bezier->set_curved(behind.HasValue() || front.HasValue());
        if (behind.HasValue()) {
            if (ParsePoint(behind.Value(), bezier->mutable_q0(), width, height) != 0) {
                return kMigrationContentMalformed;
            }
        } else {
            *bezier->mutable_q0() = bezier->point();
        }
        if (front.HasValue()) {
            if (ParsePoint(front.Value(), bezier->mutable_q1(), width, height) != 0) {
                return kMigrationContentMalformed;
            }
        } else {
            *bezier->mutable_q1() = bezier->point();
        }
    }
    // One point cannot form a segment, so fewer than two is an error.
    return path->points_size() < 2 ? kMigrationContentMalformed : 0;
}

// Marks the path as a custom shape, then reads the points and the closed flag. ConvertBezierPoints
// relies on the element's bounds, so they have to be set before this call.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertBezierPathElement(
    const xmlNode* node, kx::data::Graphics_Element* element) {
    auto* path = element->mutable_path();
    path->mutable_shape()->set_type(kx::data::Graphics_Path_Shape::TYPE_CUSTOM);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "array")) {
            continue;
        }
        // Each array must carry a name, even one that is not needed here. Named arrays other than
        // "points" are skipped.
        const XmlAttribute name(child, "kxXMLIvarName");
        if (!name.HasValue()) {
            return kMigrationContentMalformed;
        }
        if (name.Equals("points")) {
            if (const ZelMigrationResult result = ConvertBezierPoints(child, element);
                result != 0) {
                return result;
            }
        }
    }
    const XmlAttribute close(node, "shouldClose");
    if (!close.HasValue()) {
        LogError("No attribute for shouldClose found for KXBezierElement");
    }
    // A missing shouldClose is logged but does not fail the element; the path then counts as
    // closed.
    path->set_closed(close.HasValue() ? close.AsBool() : true);
    return 0;
}

// Represents a web page as an enabled media fill whose content is a web URL. A missing urlString
// is only logged: the element keeps its media entry with the platform set but no address, and the
// result is still 0.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertHTMLElement(const xmlNode* node,
                                                                 kx::data::Slide_Element* element) {
    auto* fill = element->mutable_element()->mutable_fill();
    auto* media = fill->mutable_media();
    media->mutable_uuid()->set_string(NewUUIDString());
    fill->set_enable(true);
    auto* url = media->mutable_web_content()->mutable_url();
    url->set_platform(kx::data::URL::PLATFORM_WEB);
    if (const XmlAttribute address(node, "urlString"); address.HasValue()) {
        SetURLAbsoluteString(url, address.Value().c_str());
    } else {
        LogError("No attribute for urlString found for a KXHTMLElementNode");
    }
    return 0;
}

// Sets up scrolling single-line text and picks its source by type: 0 takes text stored in the
// node, 1 an RSS feed and 2 a file. The speed and loop settings at the end apply to all three.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertTextCrawler(const xmlNode* node,
                                                                 kx::data::Slide_Element* element) {
    const XmlAttribute typeText(node, "textCrawlerType");
    // The value -1 sends a missing attribute through the same range check as a bad one, so both a
    // missing type and a type of 3 end up as 0.
    int32_t type = typeText.HasValue() ? typeText.AsInt() : -1;
    if (type < 0 || type > 2) {
        LogError("No attribute for textCrawlerType found for KXTextCrawlerElement");
        type = 0;
    }
    element->mutable_text_scroller()->set_should_scroll(true);
    element->mutable_element()->mutable_text()->set_transform(
        kx::data::Graphics_Text::TRANSFORM_SINGLE_LINE);
    const XmlAttribute source(node, "source");
    if (type == 2) {
        // The link is added before the source is checked, so a crawler without a source still gets
        // one data link, without a URL.
        auto* link = element->add_data_links();
        if (source.HasValue()) {
            SetURLAbsoluteString(link->mutable_file_feed()->mutable_url(), source.Value().c_str());
        } else {
            LogError("No attribute for textCrawlerSource found for KXTextCrawlerElement");
        }
    } else if (type == 1) {
        auto* link = element->add_data_links();
        if (source.HasValue()) {
            auto* feed = link->mutable_rss_feed();
            SetURLAbsoluteString(feed->mutable_url(), source.Value().c_str());
            // Only the presence of rssParsingStyle matters. Its value is not read, and the feed is
            // set to titles only.
            if (!XmlAttribute(node, "rssParsingStyle").HasValue()) {
                LogError("No attribute for rssParsingStyle found for KXTextCrawlerElement");
                return kMigrationContentMalformed;
            }
            feed->set_content(kx::data::Slide_Element_DataLink_RSSFeed::CONTENT_TYPE_TITLE_ONLY);
        } else {
            LogError("No attribute for textCrawlerSource found for KXTextCrawlerElement");
        }
        const XmlAttribute delimiter(node, "textCrawlerSectionDelimiter");
        if (!delimiter.HasValue()) {
            LogError(
                "No attribute for textCrawlerSectionDelimiter found for "
                "KXTextCrawlerElement");
        }
        // This returns the feed filled above, or creates one if the source was missing, so a type
        // 1 link ends up as an RSS feed either way.
        link->mutable_rss_feed()->set_text_delimiter(delimiter.Value());
    } else if (const ZelMigrationResult result = ConvertCrawlerText(node, element); result != 0) {
        return result;
    }
    const XmlAttribute speed(node, "textCrawlerSpeed");
    auto* scroller = element->mutable_text_scroller();
    if (speed.HasValue()) {
        const double value = speed.AsDouble();
        // The rate is the inverse of the old speed: 40 gives 0.25 and 20 gives 0.5. Zero or a
        // negative speed gives 0 instead of a division by zero. The fallback of 0.25 below equals
        // a speed of 40.
        scroller->set_scroll_rate(value > 0 ? 10.0 / value : 0.0);
    } else {
        LogError("No attribute for textCrawlerSpeed found for KXTextCrawlerElement");
        scroller->set_scroll_rate(0.25);
    }
    const XmlAttribute loop(node, "loopBehavior");
    if (!loop.HasValue()) {
        LogError("No attribute for loopBehavior found for KXTextCrawlerElement");
    }
    scroller->set_should_repeat(!loop.Equals("2"));
    return 0;
}

// Copies the RTF text of a type 0 crawler out of its NSString children. A node without RTFData is
// accepted and gets no text here; if there are several, the last one wins.
ZelMigrationResult Zel6Zel7DocumentMigration::ConvertCrawlerText(const xmlNode* node,
                                                                 kx::data::Slide_Element* element) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (!NodeNameIs(child, "NSString")) {
            continue;
        }
        const XmlAttribute name(child, "kxXMLIvarName");
        if (!name.HasValue()) {
            LogError("Found an NSString without a proper IvarName");
            return kMigrationContentMalformed;
        }
        if (name.Equals("RTFData")) {
            const std::string encoded = NodeText(child);
            // The limit applies to the encoded text, so oversized data is refused before it is
            // decoded. Base64 holds 3 bytes in 4 characters, so the decoded data is at most about
            // three quarters of this size. Unlike the other errors here, this one also sets
            // failWhole_.
            if (encoded.size() > kMaxBase64TextBytes) {
                LogError("RTF data of %zu bytes is above the limit of %zu bytes", encoded.size(),
                         kMaxBase64TextBytes);
                failWhole_ = true;
                return kMigrationContentMalformed;
            }
            element->mutable_element()->mutable_text()->set_rtf_data(DecodeBase64(encoded));
        }
    }
    return 0;
}

}  // namespace zel
