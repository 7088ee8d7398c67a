#include "core/migration/SafeXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libxml/parser.h>

namespace zel {

void XmlDocumentDeleter::operator()(xmlDoc* document) const { xmlFreeDoc(document); }

namespace {

bool DeclaresEntities(const xmlDoc* document) {
    for (const xmlDtd* dtd : {document->intSubset, document->extSubset}) {
        if (dtd != nullptr && (dtd->entities != nullptr || dtd->pentities != nullptr)) {
            return true;
        }
    }
    return document->extSubset != nullptr;
}

}  // namespace

XmlDocumentPtr ParseOldDocument(const std::string& bytes, std::string* reason) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        *reason = "document too large";
        return nullptr;
    }
    // No XML_PARSE_NOENT, DTDLOAD, DTDVALID, XINCLUDE or HUGE: entities stay unexpanded, nothing
    // outside the file is read, and libxml2 keeps its caps on text size and nesting depth.
    XmlDocumentPtr document(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                          nullptr, XML_PARSE_NONET));
    if (!document) {
        *reason = "not well-formed XML";
        return nullptr;
    }
    if (DeclaresEntities(document.get())) {
        *reason = "the document declares entities";
        return nullptr;
    }
    return document;
}

XmlDocumentPtr ReadOldDocument(const char* path, std::string* reason, std::size_t maxBytes) {
    // Non-blocking so that a named pipe or a device given as the source is refused at once
    // instead of waiting for a writer; reads of a regular file ignore the flag.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return nullptr;
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *reason = "not a regular file";
        return nullptr;
    }
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        ::close(fd);
        *reason = "file larger than the limit";
        return nullptr;
    }
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            *reason = std::strerror(errno);
            return nullptr;
        }
        if (got == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            ::close(fd);  // the file grew while it was read
            *reason = "file larger than the limit";
            return nullptr;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ParseOldDocument(bytes, reason);
}

bool NodeNameIs(const xmlNode* node, const char* name) {
    return node != nullptr && node->name != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const char* NodeName(const xmlNode* node) {
    return node != nullptr && node->name != nullptr ? reinterpret_cast<const char*>(node->name)
                                                    : "";
}

std::string NodeText(const xmlNode* node) {
    if (node == nullptr || node->children == nullptr) {
        return {};
    }
    xmlChar* content = xmlNodeGetContent(node->children);
    if (content == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

}  // namespace zel
