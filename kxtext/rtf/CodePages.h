#pragma once

#include <unicode/ucnv.h>

#include <cstdint>
#include <memory>

// Code-page converters for the byte escapes of RTF text.
namespace kxtext::rtf {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// A converter for a Windows code page number: "cp<n>", "windows-<n>", "ibm-<n>", then the first
// ICU converter whose IBM or WINDOWS standard name starts with "windows-<n>" or "ibm-<n>".
// None when nothing opens.
ConverterPtr OpenCodePageConverter(int32_t codePage);

// The Windows code page of an RTF character set (\fcharset), 0 when the set is not listed.
int32_t CharsetCodePage(int32_t characterSet);

// The converter used where a document names no code page. RTF's default character set is ANSI,
// so this is windows-1252 rather than whatever the process locale happens to be.
ConverterPtr OpenFallbackConverter();

}  // namespace kxtext::rtf
