#pragma once

#include <cstdint>

namespace kx::data {
class Slide_Element_DataLink;
}  // namespace kx::data

// Which part of a slide element each kind of data link sets, as the data-link record defines it.
namespace zel {

enum class DataLinkTarget : std::uint8_t {
    kNone,         // no kind set, or a number the schema does not declare
    kText,         // the element's text
    kFill,         // the element's fill
    kTextAndFill,  // both (the planning-service countdown)
    kContent,      // a render layer of its own (output screen, slide image)
    kVisibility,   // the element's opacity
};

DataLinkTarget DataLinkTargetOf(const kx::data::Slide_Element_DataLink& link) noexcept;

// By the number of the kind in the record's oneof (the generated PropertyTypeCase values).
DataLinkTarget DataLinkTargetOfKind(std::int32_t kind_number) noexcept;

}  // namespace zel
