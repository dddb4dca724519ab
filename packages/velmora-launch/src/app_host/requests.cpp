/*
 * Turns each JSON request from the app into a JSON answer. answer sorts the request, keeps its id
 * and reads it as an AppRequest. carry_out then dispatches it through CarryOut, whose cases read
 * or write settings files, pick a folder, or relay a control request to the desktop. A relayed
 * response is reshaped into a typed object. A failure becomes a "refused" object with a reason, a
 * success gets the request's id, and both go out sorted.
 */
#include "velmora/launch/app_host/requests_json.hpp"

#include "velmora/utf8.hpp"

namespace velmora::launch::app_host {

namespace {

namespace rq = control::requests;
namespace rs = control::responses;

// A value as the JSON engine writes it: records in their field order, doubles that are not
// finite as null.
template <class T>
json::Value value_of(const T& v) {
    // Round-trips through text so the result matches what the JSON engine writes, for example a
    // NaN double coming back as null.
    return json::parse(json::to_string(v)).value();
}

// A record's members, ready to take "type" beside them.
template <class T>
json::Object members_of(const T& record) {
    // Meant for records that serialize as JSON objects, whose members are taken out as they stand.
    return std::move(value_of(record).as_object());
}

// Relays `request` and turns the expected response `R` into the answer.
template <class R, class Make>
Result<json::Value, std::string> relay(const HostServices& services, const control::Request& request, Make&& make) {
    auto response = services.ask_desktop(request);
    if (!response) return fail(std::move(response).error());
    if (auto* expected = std::get_if<R>(&*response)) return make(*expected);
    return fail(refusal_or_surprise(*response));
}

template <class R>
Result<json::Value, std::string> relay_plain(const HostServices& services, const control::Request& request,
                                             std::string type) {
    // For responses whose fields aren't passed on: the answer carries only the type name.
    return relay<R>(services, request, [&](const R&) { return typed(std::move(type)); });
}

// The folder a "directory" names: "~" and "~/..." under HOME, anything else as written.
Result<std::string, std::string> folder_of(const std::string& directory, const HostServices& services) {
    std::string path = directory;
    if (directory == "~" || directory.starts_with("~/")) {
        if (!services.home) return fail(std::string("HOME is not set, so ~ names no folder"));
        // Every leading slash after '~' is stripped, so "~//x" with HOME=/home/u gives /home/u/x.
        // "~" alone gives HOME itself. An empty HOME leaves just "x", which the check below
        // refuses.
        std::string rest = directory.substr(1);
        while (rest.starts_with('/')) rest.erase(0, 1);
        path = *services.home;
        if (path.empty()) path = rest;
        else if (!rest.empty()) path += (path.ends_with('/') ? "" : "/") + rest;
    }
    // A relative directory, or a HOME that isn't absolute, is refused rather than resolved against
    // the host's working directory.
    if (!path.starts_with('/'))
        return fail(directory + " is not a folder this host can find: write an absolute path, or one under ~");
    return path;
}

// One overload per AppRequest alternative for std::visit; it holds a reference, so it must not
// outlive the services it was built from.
struct CarryOut {
    const HostServices& services;
    using Answer = Result<json::Value, std::string>;

    Answer operator()(const app_requests::Read&) const { return read_files(services); }
    Answer operator()(const app_requests::Write& r) const { return write_file(r.file, r.text, services); }
    Answer operator()(const app_requests::SitePermissions&) const {
        return relay<rs::SitePermissions>(services, rq::SitePermissions{}, [](const rs::SitePermissions& s) {
            return typed("site_permissions", members_of(s.settings));
        });
    }
    Answer operator()(const app_requests::SetSitePermission& r) const {
        return relay_plain<rs::Stored>(services, rq::SetSitePermission{r.site}, "stored");
    }
    Answer operator()(const app_requests::LoadUnpacked& r) const {
        auto folder = folder_of(r.directory, services);
        if (!folder) return fail(std::move(folder).error());
        return relay<rs::LoadedUnpacked>(services, rq::LoadUnpacked{*folder}, [](const rs::LoadedUnpacked& loaded) {
            return typed("loaded_unpacked", {{"extension", json::Value(loaded.id)}});
        });
    }
    Answer operator()(const app_requests::UninstallExtension& r) const {
        return relay_plain<rs::Uninstalled>(services, rq::UninstallExtension{r.extension}, "uninstalled");
    }
    Answer operator()(const app_requests::ConfigExtensions&) const {
        return relay<rs::ConfigExtensions>(services, rq::ConfigExtensions{}, [](const rs::ConfigExtensions& c) {
            return typed("config_extensions", {{"ids", value_of(c.ids)}});
        });
    }
    Answer operator()(const app_requests::ChooseFolder&) const {
        // If the outcome is neither a Failure nor a Folder, path stays null and the answer is a
        // folder object with a null path.
        auto outcome = services.pick_folder();
        if (auto* failure = std::get_if<folder_chooser::Failure>(&outcome)) return fail(std::move(failure->text));
        json::Value path;
        if (auto* folder = std::get_if<folder_chooser::Folder>(&outcome)) {
            // A JSON string cannot hold it, and a mended one would name another folder.
            if (!utf8::valid(folder->path))
                return fail("the chosen folder " + utf8::sanitized(folder->path) + " has a name that is not UTF-8");
            path = json::Value(folder->path);
        }
        return typed("folder", {{"path", std::move(path)}});
    }
    Answer operator()(const app_requests::MediaDevices&) const {
        return relay<rs::MediaDevices>(services, rq::MediaDevices{}, [](const rs::MediaDevices& m) {
            return typed("media_devices", members_of(m.devices));
        });
    }
    Answer operator()(const app_requests::SetMediaDevice& r) const {
        return relay_plain<rs::Stored>(services, rq::SetMediaDevice{r.kind, r.device}, "stored");
    }
    Answer operator()(const app_requests::Extensions&) const {
        return relay<rs::Extensions>(services, rq::Extensions{},
                                     [](const rs::Extensions& e) { return typed("extensions", {{"extensions", value_of(e.extensions)}}); });
    }
    Answer operator()(const app_requests::SetExtensionEnabled& r) const {
        return relay_plain<rs::Stored>(services, rq::SetExtensionEnabled{r.extension, r.enabled}, "stored");
    }
    Answer operator()(const app_requests::OpenUrl& r) const {
        return relay_plain<rs::Opened>(services, rq::OpenUrl{r.url}, "opened");
    }
    Answer operator()(const app_requests::History& r) const {
        return relay<rs::History>(services, rq::History{r.query},
                                  [](const rs::History& h) { return typed("history", {{"items", value_of(h.items)}}); });
    }
    Answer operator()(const app_requests::Visits& r) const {
        return relay<rs::Visits>(services, rq::Visits{r.url},
                                 [](const rs::Visits& v) { return typed("visits", {{"times", value_of(v.times)}}); });
    }
    Answer operator()(const app_requests::DeleteHistory& r) const {
        return relay_plain<rs::Deleted>(services, rq::DeleteHistory{r.visits}, "deleted");
    }
    Answer operator()(const app_requests::ClearBrowsingData& r) const {
        return relay_plain<rs::Cleared>(services, rq::ClearBrowsingData{r.data}, "cleared");
    }
    Answer operator()(const app_requests::SiteData&) const {
        return relay<rs::SiteData>(services, rq::SiteData{},
                                   [](const rs::SiteData& s) { return typed("site_data", {{"sites", value_of(s.sites)}}); });
    }
    Answer operator()(const app_requests::ClearSiteData& r) const {
        return relay_plain<rs::Cleared>(services, rq::ClearSiteData{r.host}, "cleared");
    }
};

// Removes any "id" member first, so an answer that already had one doesn't end up with two.
void set_id(json::Value& answer, json::Value id) {
    auto& members = answer.as_object();
    std::erase_if(members, [](const json::Member& m) { return m.first == "id"; });
    members.emplace_back("id", std::move(id));
}

}  // namespace

// Used whenever a response is not the type that was asked for.
std::string refusal_or_surprise(const control::Response& response) {
    if (const auto* refused = std::get_if<rs::Refused>(&response)) return refused->why;
    return "the desktop answered " + control::debug_text(response) + ", which was not asked";
}

Result<json::Value, std::string> carry_out(const AppRequest& request, const HostServices& services) {
    // The cast picks the std::variant base of AppRequest so std::visit can apply.
    return std::visit(CarryOut{services}, static_cast<const AppRequest::variant&>(request));
}

// type is appended after the given members; the caller's json::sorted fixes the final order.
json::Value typed(std::string type, json::Object members) {
    members.emplace_back("type", json::Value(std::move(type)));
    return json::Value(std::move(members));
}

json::Value refusal(std::string why, json::Value id) {
    return json::Value(
        json::Object{{"type", json::Value("refused")}, {"why", json::Value(std::move(why))}, {"id", std::move(id)}});
}

json::Value answer(const json::Value& request, const HostServices& services) {
    // The request as a map: its keys sorted, a repeated key keeping its last value.
    json::Value keyed = json::sorted(request);
    // id stays null when the request has none, so every answer, refusals included, carries an id
    // member.
    json::Value id;
    if (const json::Value* given = keyed.find("id")) id = *given;
    auto read = json::read_value<AppRequest>(keyed);
    // A request that doesn't read as an AppRequest becomes a failure quoting the sorted request,
    // and it then takes the same refusal path as a failed one.
    Result<json::Value, std::string> answered =
        read ? carry_out(*read, services)
             : Result<json::Value, std::string>(
                   fail(json::to_string(keyed) + " is not a request this host knows: " + read.error().to_string()));
    // Refusals are sorted too, so members go out in the same order whether or not the request
    // succeeded.
    if (!answered) return json::sorted(refusal(std::move(answered).error(), std::move(id)));
    json::Value out = std::move(answered).value();
    set_id(out, std::move(id));
    return json::sorted(std::move(out));
}

}  // namespace velmora::launch::app_host
