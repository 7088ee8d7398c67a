// The macros and props a network client changes and deletes through zelhost, and their
// collections: each document changes in zelhost's copy and goes to the engine again; a prop a
// client triggers is fired as the cue it is.
#include <macros.pb.h>
#include <propDocument.pb.h>
#include <zelApiV1.pb.h>
#include <zelCore.pb.h>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"

namespace zelhost {

namespace {

// A collection of macros or props created (`name`), renamed (`put`: its changes' name) or
// deleted (`deleted`: its id); `answer` gives the identifier to fill (0 created, 1 renamed) or
// marks the deletion. False, with the error in `reply`, when the id names no collection or a new
// one has no name.
template <typename Collections, typename Put, typename Answer>
bool EditCollection(Collections* collections, const std::string* name, const Put* put,
                    const std::string& deleted, Action* reply, Answer answer) {
    // A non-null `name` selects creation even when it is empty, so a nameless request is refused
    // here as BAD_REQUEST. If it fell through to the lookup below, it would be taken for a
    // deletion.
    if (name != nullptr) {
        if (name->empty()) {
            SetError(reply, Error::BAD_REQUEST);
            return false;
        }
        auto* added = collections->Add();
        added->mutable_uuid()->set_string(NewUUID());
        added->set_name(*name);
        // The new collection is the last one, so its index is the size after the add less one: the
        // third collection answers index 2. The identifier is filled from the stored entry, which
        // is how the client learns the new UUID.
        SetIdentifier(answer(0), added->uuid().string(), added->name(),
                      static_cast<uint32_t>(collections->size() - 1));
        return true;
    }
    // A rename and a deletion share this lookup; `deleted` is read only when `put` is null. A
    // negative position means nothing matched and has to be refused before EraseAt or Mutable
    // takes it as an index.
    const int at = FindNamed(*collections, put != nullptr ? put->id() : deleted);
    if (at < 0) {
        SetError(reply, Error::NOT_FOUND);
        return false;
    }
    if (put == nullptr) {
        EraseAt(collections, at);
        // A deletion has no identifier to fill: the call only marks the response, and the pointer
        // it returns is ignored.
        answer(2);
        return true;
    }
    auto* collection = collections->Mutable(at);
    // An empty name in the changes keeps the old one and the request still succeeds: the answer
    // then carries the name the collection already had.
    if (!put->changes().id().name().empty()) {
        collection->set_name(put->changes().id().name());
    }
    SetIdentifier(answer(1), collection->uuid().string(), collection->name(),
                  static_cast<uint32_t>(at));
    return true;
}

}  // namespace

// True means the request has its answer, an error included; false means it held no macro edit.
// `edit->document` is set only after a successful edit, so a refusal leaves `edit` as it came.
bool HostApi::AnswerMacroEdit(const Action& request, Action* reply, Edit* edit) {
    const auto& macros = request.macro_request();
    auto* list = documents_->macros.mutable_macros();
    // The response is created before the outcome is known, so each path that fails or declines has
    // to clear it again, or the client would get an empty macro response.
    auto* response = reply->mutable_macro_response();
    if (macros.has_put_macro()) {
        const auto& put = macros.put_macro();
        const int at = FindNamed(*list, put.id());
        if (at < 0) {
            reply->clear_macro_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        auto* macro = list->Mutable(at);
        // An empty name means no change of name, so a macro's name cannot be blanked this way.
        // Name and colour are independent: a request may carry either, both or neither.
        if (!put.name_change().empty()) {
            macro->set_name(put.name_change());
        }
        // The colour is replaced as a whole. A channel the client leaves out reads as its protobuf
        // default and overwrites the stored one, so sending red alone does not keep the old green.
        if (put.has_color_change()) {
            macro->mutable_color()->set_red(put.color_change().red());
            macro->mutable_color()->set_green(put.color_change().green());
            macro->mutable_color()->set_blue(put.color_change().blue());
            macro->mutable_color()->set_alpha(put.color_change().alpha());
        }
        // Calling the mutable accessor is enough to mark this answer as present; nothing is put in
        // it.
        response->mutable_put_macro();
    } else if (macros.has_delete_macro()) {
        const int at = FindNamed(*list, macros.delete_macro().id());
        if (at < 0) {
            reply->clear_macro_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        EraseAt(list, at);
        response->mutable_delete_macro();
    } else if (macros.has_post_macro_collections() || macros.has_put_macro_collection() ||
               macros.has_delete_macro_collection()) {
        // The kind of edit is told by which pointer is set: `name` for a creation, `put` for a
        // rename, both null for a deletion, whose id is then used. The pointers refer into
        // `request`, which outlives the call.
        if (!EditCollection(
                documents_->macros.mutable_macro_collections(),
                macros.has_post_macro_collections() ? &macros.post_macro_collections().name()
                                                    : nullptr,
                macros.has_put_macro_collection() ? &macros.put_macro_collection() : nullptr,
                macros.has_delete_macro_collection() ? macros.delete_macro_collection().id()
                                                     : std::string(),
                reply, [response](int kind) -> kd::API_v1_Identifier* {
                    // EditCollection calls this only once the edit has succeeded, so a refused one
                    // creates no collection answer. The chained mutable calls create the path down
                    // to the identifier that is filled.
                    switch (kind) {
                        case 0:
                            return response->mutable_post_macro_collections()
                                ->mutable_macro_collection()
                                ->mutable_id();
                        case 1:
                            return response->mutable_put_macro_collection()
                                ->mutable_macro_collection()
                                ->mutable_id();
                        default:
                            response->mutable_delete_macro_collection();
                            return nullptr;
                    }
                })) {
            // EditCollection has already written the error to the reply; clearing the macro
            // response leaves that error in place.
            reply->clear_macro_response();
            return true;
        }
    } else if (macros.has_put_macro_icon()) {
        // Icons are the host's pictures; this one keeps none.
        reply->clear_macro_response();
        // An unknown macro answers NOT_FOUND, a known one BAD_REQUEST. Neither changes the copy,
        // so no document is named for sending.
        SetError(reply, FindNamed(*list, macros.put_macro_icon().id()) < 0 ? Error::NOT_FOUND
                                                                           : Error::BAD_REQUEST);
        return true;
    } else {
        reply->clear_macro_response();
        return false;
    }
    // Reached only after a macro or a collection was edited. DocumentMessage takes the same
    // constant and packs the whole macros document for it.
    edit->document = kMacros;
    return true;
}

// Follows the same contract as AnswerMacroEdit, with one more outcome: a trigger changes no
// document and leaves a serialized cue in `edit` instead.
bool HostApi::AnswerPropEdit(const Action& request, Action* reply, Edit* edit) {
    const auto& props = request.prop_request();
    auto* list = documents_->props.mutable_cues();
    auto* response = reply->mutable_prop_response();
    if (props.has_put_prop()) {
        const int at = FindNamed(*list, props.put_prop().id());
        if (at < 0) {
            reply->clear_prop_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        // The name is all a put changes here; an empty one leaves the prop alone and is still
        // answered as done.
        if (!props.put_prop().name_change().empty()) {
            list->Mutable(at)->set_name(props.put_prop().name_change());
        }
        response->mutable_put_prop();
    } else if (props.has_delete_prop()) {
        const int at = FindNamed(*list, props.delete_prop().id());
        if (at < 0) {
            reply->clear_prop_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        EraseAt(list, at);
        response->mutable_delete_prop();
    } else if (props.has_trigger_prop()) {
        const int at = FindNamed(*list, props.trigger_prop().id());
        if (at < 0) {
            reply->clear_prop_response();
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        // A prop is a cue of the props document: it is fired as one.
        kd::SendData cue;
        *cue.mutable_trigger_cue()->mutable_cue() = list->Get(at);
        // The cue is serialized from a copy of the prop, so later edits of the list do not reach
        // it.
        edit->cue = cue.SerializeAsString();
        edit->cueWhat = "prop \"" + list->Get(at).name() + "\"";
        response->mutable_trigger_prop();
        // Returning here skips the assignment of kProps below: the props document did not change,
        // so there is nothing to send again.
        return true;
    } else if (props.has_post_prop_collections() || props.has_put_prop_collection() ||
               props.has_delete_prop_collection()) {
        // The collections live in the same props document as the cues, so marking kProps below
        // covers both. A new collection's name is passed by address even when empty, so that
        // EditCollection can refuse it.
        if (!EditCollection(
                documents_->props.mutable_prop_collections(),
                props.has_post_prop_collections() ? &props.post_prop_collections().name() : nullptr,
                props.has_put_prop_collection() ? &props.put_prop_collection() : nullptr,
                props.has_delete_prop_collection() ? props.delete_prop_collection().id()
                                                   : std::string(),
                reply, [response](int kind) -> kd::API_v1_Identifier* {
                    switch (kind) {
                        case 0:
                            return response->mutable_post_prop_collections()
                                ->mutable_prop_collection()
                                ->mutable_id();
                        case 1:
                            return response->mutable_put_prop_collection()
                                ->mutable_prop_collection()
                                ->mutable_id();
                        default:
                            response->mutable_delete_prop_collection();
                            return nullptr;
                    }
                })) {
            reply->clear_prop_response();
            return true;
        }
    } else {
        reply->clear_prop_response();
        return false;
    }
    edit->document = kProps;
    return true;
}

}  // namespace zelhost
