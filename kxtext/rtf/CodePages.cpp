#include "kxtext/rtf/CodePages.h"

#include <unicode/uenum.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kxtext::rtf {
namespace {

ConverterPtr TryOpen(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) {
        if (converter)
            ucnv_close(converter);
        return nullptr;
    }
    return ConverterPtr(converter);
}

// Every IBM and WINDOWS standard name of every converter ICU knows, in ICU's order. Built once.
const std::vector<std::string>& ConverterNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        UErrorCode status = U_ZERO_ERROR;
        UEnumeration* converters = ucnv_openAllNames(&status);
        if (U_FAILURE(status) || !converters)
            return all;
        const char* name;
        while ((name = uenum_next(converters, nullptr, &status)) != nullptr && U_SUCCESS(status)) {
            for (const char* standard : {"IBM", "WINDOWS"}) {
                UErrorCode aliasStatus = U_ZERO_ERROR;
                UEnumeration* aliases = ucnv_openStandardNames(name, standard, &aliasStatus);
                if (U_FAILURE(aliasStatus) || !aliases)
                    continue;
                const char* alias;
                while ((alias = uenum_next(aliases, nullptr, &aliasStatus)) != nullptr &&
                       U_SUCCESS(aliasStatus)) {
                    all.emplace_back(alias);
                }
                uenum_close(aliases);
            }
        }
        uenum_close(converters);
        return all;
    }();
    return names;
}

// For every number text, the names of ConverterNames() that start with "windows-<number>" or
// "ibm-<number>", in ICU's order. A name starts with those for every leading part of the
// digits after its prefix, so each name is filed under each of them. Looking a code page up
// is then one hash lookup rather than a scan of every name, whether it is known or not.
const std::unordered_map<std::string, std::vector<std::string>>& NamesByNumber() {
    static const std::unordered_map<std::string, std::vector<std::string>> index = [] {
        std::unordered_map<std::string, std::vector<std::string>> byNumber;
        for (const std::string& name : ConverterNames()) {
            std::vector<std::string> filedUnder;
            for (const std::string prefix : {"windows-", "ibm-"}) {
                if (name.rfind(prefix, 0) != 0)
                    continue;
                std::size_t end = prefix.size();
                while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
                    ++end;
                    std::string number = name.substr(prefix.size(), end - prefix.size());
                    if (std::find(filedUnder.begin(), filedUnder.end(), number) ==
                        filedUnder.end()) {
                        filedUnder.push_back(number);
                        byNumber[number].push_back(name);
                    }
                }
            }
        }
        return byNumber;
    }();
    return index;
}

}  // namespace

ConverterPtr OpenCodePageConverter(int32_t codePage) {
    const std::string number = std::to_string(codePage);
    for (const char* prefix : {"cp", "windows-", "ibm-"}) {
        if (ConverterPtr converter = TryOpen(prefix + number))
            return converter;
    }
    const auto& index = NamesByNumber();
    auto found = index.find(number);
    if (found == index.end())
        return nullptr;
    for (const std::string& name : found->second) {
        if (ConverterPtr converter = TryOpen(name))
            return converter;
    }
    return nullptr;
}

int32_t CharsetCodePage(int32_t characterSet) {
    static constexpr std::pair<int32_t, int32_t> kTable[] = {
        {0, 1252},   {1, 0},      {2, 0},      {77, 10000}, {78, 10001}, {79, 10003}, {80, 10008},
        {81, 10002}, {83, 10005}, {84, 10004}, {85, 10006}, {86, 10081}, {87, 10021}, {88, 10029},
        {89, 20007}, {128, 932},  {129, 949},  {130, 1361}, {134, 936},  {136, 950},  {161, 1253},
        {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},
        {238, 1250}, {254, 437},  {255, 850},
    };
    for (const auto& [set, page] : kTable) {
        if (set == characterSet)
            return page;
    }
    return 0;
}

ConverterPtr OpenFallbackConverter() {
    return TryOpen("windows-1252");
}

}  // namespace kxtext::rtf
