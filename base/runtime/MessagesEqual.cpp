#include "base/runtime/MessagesEqual.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

namespace zel_data {

namespace {

// The differencer keeps settings and scratch state between calls, so every thread has its own
// pair, built on the thread's first comparison.
struct ThreadComparer {
    ThreadComparer() {
        comparator.set_float_comparison(
            google::protobuf::util::DefaultFieldComparator::APPROXIMATE);
        differencer.set_field_comparator(&comparator);
    }

    google::protobuf::util::DefaultFieldComparator comparator;
    google::protobuf::util::MessageDifferencer differencer;
};

}  // namespace

bool MessagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b) {
    if (a.GetDescriptor() != b.GetDescriptor()) {
        return false;
    }
    thread_local ThreadComparer comparer;
    return comparer.differencer.Compare(a, b);
}

}  // namespace zel_data
