// Built by clang with its undefined-behaviour sanitizer (GCC's does not check this case): the
// first parse of a document and a reader grows RapidJSON's stack from nothing, which the
// library's own stack does through a pointer offset from null.
#include "common/RapidJson.h"

int main() {
    rapidjson::Document document;
    document.Parse("{\"a\":[1,2,{\"b\":\"c\"}],\"d\":\"\\u00e9\"}");
    if (document.HasParseError()) {
        return 2;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return buffer.GetSize() > 0 ? 0 : 3;
}
