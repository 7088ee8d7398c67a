#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/datalinks/IDataLinkResolver.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/TextRuns.h"
#include "kxtext/Paragraph.h"

// Helpers of the tests of the time, feed, media and marker kinds.
namespace zel::kindtest {

// The document's text with every paragraph break written as "\n".
inline std::string Text(const kxtext::TextDocument& doc) {
    std::string out;
    for (int32_t i = 0; i < doc.GetParagraphCount(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        for (const auto& run : doc.GetParagraph(i)->GetRuns()) {
            std::string piece;
            run->GetText().toUTF8String(piece);
            out += piece;
        }
    }
    return out;
}

inline const kxtext::RunSettings& FirstRun(const kxtext::TextDocument& doc) {
    return doc.GetParagraph(0)->GetRuns().front()->GetSettings();
}

inline std::shared_ptr<kxtext::TextDocument> NewDoc(const std::string& text = "old text") {
    auto doc = std::make_shared<kxtext::TextDocument>();
    doc->InsertText(0, icu::UnicodeString::fromUTF8(text), std::nullopt);
    return doc;
}

// Every test starts and ends with empty stores.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        zel_data::GetRenderStateStore().ResetForTesting();
        zel_data::GetWorkspaceStore().ResetForTesting();
    }
    static void Settle() { zel_data::GetRenderStateStore().WaitForPendingNotifications(); }
};

}  // namespace zel::kindtest
