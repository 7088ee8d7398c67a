#pragma once

#include "kxtext/FontDescriptor.h"

namespace kxtext {

struct FontFamily;

// Replaces descriptor by the complete descriptor of the one installed face with its PostScript
// name; leaves it when none or several have it, or when there are no fonts.
void ResolvePostScriptName(FontDescriptor& descriptor);

// The family of the font the descriptor resolves to, or null.
const FontFamily* FindFontFamily(const FontDescriptor& descriptor);

// The face of the same family that is bold / italic as asked, keeping width and style words.
FontDescriptor SelectStyleVariant(const FontDescriptor& descriptor, bool bold, bool italic);
FontDescriptor SelectBoldVariant(const FontDescriptor& descriptor, bool bold);
FontDescriptor SelectItalicVariant(const FontDescriptor& descriptor, bool italic);

}  // namespace kxtext
