/*
 * Drives an update from feed to installed package on GLib's main loop. check fetches the feed and
 * remembers a newer release under a fresh id; download_and_install accepts only that id, streams
 * the package into a staging folder, and finish_download passes it to a worker thread that
 * verifies and installs it. Both transfers go through Fetch, which reports to its callbacks and
 * ends once, in finish. Requests refused up front throw CommandError, while later failures arrive
 * through the reply.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/minisign.hpp"

namespace moradune::shell::updater {
namespace {

// A limit on the feed held in memory: 1048576 bytes are accepted, one more stops the transfer.
constexpr size_t kMostFeedBytes = 1 << 20;
constexpr uint64_t kMostPackageBytes = 1ull << 30;
constexpr int kMostRedirects = 5;
// The most one read asks for; a read may return less.
constexpr gsize kChunk = 1 << 16;

bool is_https(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    const bool secure =
        uri && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 && g_uri_get_host(uri) && *g_uri_get_host(uri);
    if (uri) g_uri_unref(uri);
    return secure;
}

// Makes a redirect's Location absolute against the address that sent it. Failure gives an empty
// text, since a std::string cannot be built from null.
std::string resolve(const std::string& base, const char* location) {
    GError* error = nullptr;
    gchar* resolved = g_uri_resolve_relative(base.c_str(), location, G_URI_FLAGS_ENCODED, &error);
    g_clear_error(&error);
    std::string result = resolved ? resolved : "";
    g_free(resolved);
    return result;
}

// The verification and the swap, away from the main thread.
struct InstallJob {
    // The job holds its own copies, so the worker thread reads no Updater members while the main
    // loop uses them.
    std::string public_key;
    std::string signature_file;
    std::string version;
    std::string archive;
    std::string staging;
    InstallLocation location;
    // Empty means success. The worker writes it before returning the task, and the completion
    // callback reads it afterwards.
    std::string error;
};

// Runs on the worker thread. The steps signal failure by throwing, so install_package, placed
// last, is reached only when the signature and comment checks have passed. The exception is caught
// here because it must not unwind into GLib's C code.
void run_install(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto& job = *static_cast<InstallJob*>(data);
    try {
        const auto key = minisign::parse_public_key_setting(job.public_key);
        const auto signature = minisign::parse_signature(job.signature_file);
        const auto comment = minisign::verify(key, signature, minisign::hash_file(job.archive));
        check_trusted_comment(comment, job.version);
        install_package(job.archive, job.staging, job.location);
    } catch (const std::exception& error) {
        job.error = error.what();
    }
    // TRUE even after a failure: the outcome travels in job.error, not in the task's result.
    g_task_return_boolean(task, TRUE);
}

}  // namespace

// One transfer, including its redirects. It is shared between the owner's fetches_ and a heap-held
// shared_ptr passed as user data to each asynchronous call, so it stays alive until the pending
// callback has run, even if the Updater is gone.
struct Updater::Fetch {
    Updater* owner = nullptr;
    std::string url;
    int redirects = 0;
    SoupMessage* message = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    GInputStream* stream = nullptr;
    bool done = false;
    std::function<void(std::optional<int64_t> length)> on_start;
    // Answers an error text to stop the transfer, or empty to go on.
    std::function<std::string(const uint8_t* data, size_t size)> on_chunk;
    // Called at most once, with an empty text for success, and not at all once the owner is gone.
    std::function<void(const std::string& error)> on_done;

    ~Fetch() {
        if (stream) g_object_unref(stream);
        if (message) g_object_unref(message);
        g_object_unref(cancellable);
    }

    // The single way out of a transfer; done makes later calls do nothing. The caller must hold
    // its own reference in self, because the erase below drops the one in fetches_ and could
    // otherwise destroy this object while it runs.
    void finish(const std::shared_ptr<Fetch>& self, const std::string& error) {
        if (done) return;
        done = true;
        if (!error.empty()) g_cancellable_cancel(cancellable);
        if (owner) owner->fetches_.erase(self);
        if (owner && on_done) on_done(error);
    }

    static void on_sent(GObject* source, GAsyncResult* result, gpointer data);
    static void on_read(GObject* source, GAsyncResult* result, gpointer data);
    // Starts one read. Each on_read starts the next, so at most one read is pending and chunks
    // arrive in order.
    void read_next(const std::shared_ptr<Fetch>& self) {
        g_input_stream_read_bytes_async(stream, kChunk, G_PRIORITY_DEFAULT, cancellable, on_read,
                                        new std::shared_ptr<Fetch>(self));
    }
};

void Updater::Fetch::on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the heap-held reference made for this call, so every return path frees it.
    std::unique_ptr<std::shared_ptr<Fetch>> holder(static_cast<std::shared_ptr<Fetch>*>(data));
    const std::shared_ptr<Fetch> self = *holder;
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (!stream) {
        const std::string message = error ? error->message : "request failed";
        g_clear_error(&error);
        self->finish(self, message + " (" + self->url + ")");
        return;
    }
    const guint status = soup_message_get_status(self->message);
    // Redirects are followed by hand so that each new address passes the https check in fetch. The
    // counter lives in the Fetch and spans all hops: five are followed, the sixth ends the
    // transfer.
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
        g_object_unref(stream);
        const char* location =
            soup_message_headers_get_one(soup_message_get_response_headers(self->message), "Location");
        const std::string next = location ? resolve(self->url, location) : "";
        if (next.empty()) return self->finish(self, "the release host sent a redirect without a place");
        if (++self->redirects > kMostRedirects) return self->finish(self, "too many redirects from the release host");
        if (self->owner) self->owner->fetch(next, self);
        return;
    }
    // Stored before the status check so that the destructor releases it on the error path as well.
    self->stream = stream;
    if (status != SOUP_STATUS_OK)
        return self->finish(self, "the release host answered HTTP " + std::to_string(status) + " for " + self->url);
    SoupMessageHeaders* headers = soup_message_get_response_headers(self->message);
    std::optional<int64_t> length;
    // Only a Content-Length encoding states a size; a chunked answer, for one, leaves length
    // empty.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        length = soup_message_headers_get_content_length(headers);
    if (self->on_start) self->on_start(length);
    self->read_next(self);
}

void Updater::Fetch::on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Fetch>> holder(static_cast<std::shared_ptr<Fetch>*>(data));
    const std::shared_ptr<Fetch> self = *holder;
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!bytes) {
        const std::string message = error ? error->message : "download failed";
        g_clear_error(&error);
        return self->finish(self, message);
    }
    gsize size = 0;
    const auto* chunk = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
    // An empty read is the end of the stream, so on_chunk is skipped and finish gets an empty
    // error, which means success.
    const std::string problem = size == 0 ? std::string() : self->on_chunk(chunk, size);
    g_bytes_unref(bytes);
    if (size == 0 || !problem.empty()) return self->finish(self, problem);
    self->read_next(self);
}

Updater::Updater(UpdaterSettings settings, InstallLocation location, std::string current_version,
                 const std::string& ca_file)
    : settings_(std::move(settings)),
      location_(std::move(location)),
      current_version_(std::move(current_version)),
      session_(soup_session_new()) {
    // Seconds without socket activity, not a limit on the whole transfer, so a long download that
    // keeps moving is not cut off.
    soup_session_set_timeout(session_, 60);
    // The signature covers the bytes as served: nothing may decode them on the way.
    soup_session_remove_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);
    if (!ca_file.empty()) {
        GError* error = nullptr;
        GTlsDatabase* database = g_tls_file_database_new(ca_file.c_str(), &error);
        g_clear_error(&error);
        // A CA file that cannot be read trusts nothing rather than everything.
        if (!database) database = g_tls_file_database_new("/dev/null", nullptr);
        soup_session_set_tls_database(session_, database);
        // The session holds its own reference, so this one is released.
        if (database) g_object_unref(database);
    }
}

Updater::~Updater() {
    // With the owner cleared, the callbacks that the cancellation still brings find nothing to
    // report to: finish neither touches fetches_ nor calls on_done.
    for (const auto& fetch : fetches_) {
        fetch->owner = nullptr;
        g_cancellable_cancel(fetch->cancellable);
    }
    g_object_unref(session_);
}

// Starts a request, and also continues one after a redirect with the same Fetch. A refused address
// finishes at once, so on_done may run before this returns; callers must have their state ready
// first.
void Updater::fetch(const std::string& url, std::shared_ptr<Fetch> fetch) {
    fetch->owner = this;
    fetch->url = url;
    // A set, so a redirected Fetch that is already in it is not added twice.
    fetches_.insert(fetch);
    if (!is_https(url)) return fetch->finish(fetch, "insecure transport refused: " + url);
    // After a redirect this is the previous hop's message.
    if (fetch->message) g_object_unref(fetch->message);
    fetch->message = soup_message_new("GET", url.c_str());
    if (!fetch->message) return fetch->finish(fetch, "invalid address: " + url);
    // Keeps libsoup from following redirects itself, which would bypass the checks in on_sent.
    soup_message_add_flags(fetch->message, SOUP_MESSAGE_NO_REDIRECT);
    soup_session_send_async(session_, fetch->message, G_PRIORITY_DEFAULT, fetch->cancellable, Fetch::on_sent,
                            new std::shared_ptr<Fetch>(fetch));
}

void Updater::check(Reply reply) {
    if (!settings_.enabled()) throw CommandError("updates are not enabled for this install");
    // Shared by the two callbacks below: on_chunk fills it and on_done parses it once complete.
    auto body = std::make_shared<std::string>();
    auto request = std::make_shared<Fetch>();
    request->on_chunk = [body](const uint8_t* data, size_t size) {
        if (body->size() + size > kMostFeedBytes) return std::string("the update feed is too large");
        body->append(reinterpret_cast<const char*>(data), size);
        return std::string();
    };
    request->on_done = [this, body, reply = std::move(reply)](const std::string& error) {
        if (!error.empty()) return reply(Answer::fail(error));
        try {
            const auto release = newer_release(parse_feed(*body), current_version_);
            if (!release) return reply(Answer::ok(nullptr));
            // Each offer gets a new id and replaces the one before, so a page still holding an
            // older id is told to check again.
            const uint64_t rid = next_rid_++;
            offered_ = std::pair{rid, *release};
            reply(Answer::ok({{"rid", rid},
                              {"version", release->version},
                              {"currentVersion", current_version_},
                              {"date", release->pub_date},
                              {"body", release->notes}}));
        } catch (const std::exception& failure) {
            reply(Answer::fail(failure.what()));
        }
    };
    fetch(settings_.feed_url(), request);
}

struct Updater::Download {
    Release release;
    Progress progress;
    Reply reply;
    std::string staging;
    int fd = -1;
    uint64_t received = 0;
};

void Updater::download_and_install(uint64_t rid, Progress progress, Reply reply) {
    if (!settings_.enabled()) throw CommandError("updates are not enabled for this install");
    if (!offered_ || offered_->first != rid) throw CommandError("unknown update: check again");
    if (installing_) throw CommandError("an update is already being installed");
    // The checks up to here come before anything is created, so a throw leaves nothing to undo.
    check_writable(location_.folder);

    auto download = std::make_shared<Download>();
    download->release = offered_->second;
    download->progress = std::move(progress);
    download->reply = std::move(reply);
    download->staging = make_staging(location_.folder);
    const std::string archive = download->staging + "/" + package_name(download->release.version);
    // O_EXCL refuses a file that already exists, and 0600 keeps the archive to its owner.
    download->fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (download->fd < 0) {
        // Read before remove_tree, whose own system calls may overwrite errno.
        const std::string reason = std::strerror(errno);
        remove_tree(download->staging);
        throw CommandError("cannot store the update: " + reason);
    }
    // Set before fetch, which may fail at once and clear it through finish_download; set
    // afterwards, it would stay true and block later installs.
    installing_ = true;

    auto request = std::make_shared<Fetch>();
    request->on_start = [download](std::optional<int64_t> length) {
        Json data = Json::object();
        if (length) data["contentLength"] = *length;
        download->progress({{"event", "Started"}, {"data", data}});
    };
    request->on_chunk = [download](const uint8_t* data, size_t size) {
        if (download->received + size > kMostPackageBytes) return std::string("the update is too large");
        // write may take only part of the data. If 40000 of 65536 bytes go in, the next turn
        // writes the remaining 25536 from offset 40000.
        for (size_t written = 0; written < size;) {
            const ssize_t n = ::write(download->fd, data + written, size - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::string("cannot store the update: ") + std::strerror(errno);
            written += static_cast<size_t>(n);
        }
        download->received += size;
        download->progress({{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
        return std::string();
    };
    request->on_done = [this, download](const std::string& error) { finish_download(download, error); };
    fetch(download->release.url, request);
}

void Updater::finish_download(const std::shared_ptr<Download>& download, const std::string& error) {
    // Some write errors surface only on close, so a failed close counts as a failed download even
    // when the transfer reported none.
    const bool closed = ::close(download->fd) == 0;
    download->fd = -1;
    if (!error.empty() || !closed) {
        remove_tree(download->staging);
        installing_ = false;
        download->reply(Answer::fail(error.empty() ? "cannot store the update" : error));
        return;
    }
    // Marks the end of the download only; verification and installation still follow, and the
    // reply tells how they went.
    download->progress({{"event", "Finished"}, {"data", Json::object()}});

    // The archive path is built again here and must match the one opened in download_and_install.
    auto* job = new InstallJob{settings_.public_key,
                               download->release.signature_file,
                               download->release.version,
                               download->staging + "/" + package_name(download->release.version),
                               download->staging,
                               location_,
                               {}};
    struct Done {
        Updater* updater;
        std::shared_ptr<Download> download;
    };
    // The completion callback runs back on the main loop, so it can change installing_ and
    // offered_ without a lock.
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            const auto& job = *static_cast<InstallJob*>(g_task_get_task_data(G_TASK(result)));
            // The staging folder goes whether or not the install succeeded.
            remove_tree(done->download->staging);
            done->updater->installing_ = false;
            if (!job.error.empty()) return done->download->reply(Answer::fail(job.error));
            // A successful install uses up the offer. After a failure it stays, so the same id can
            // be tried again.
            done->updater->offered_.reset();
            done->download->reply(Answer::ok(nullptr));
        },
        new Done{this, download});
    // The task owns the job and deletes it when it is itself released, after the callback has read
    // the error.
    g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<InstallJob*>(data); });
    g_task_run_in_thread(task, run_install);
    // GLib keeps its own reference until the task has completed.
    g_object_unref(task);
}

bool Updater::from_disk_image() const { return updater::from_disk_image(location_.folder); }

// The handlers keep references to bridge and updater, so both must outlive the registered
// operations.
void register_updater_operations(Bridge& bridge, Updater& updater) {
    bridge.add_async_operation(
        "updater.check", [&updater](const ShellView&, const Json&, Reply reply) { updater.check(std::move(reply)); });
    bridge.add_async_operation("updater.downloadAndInstall",
                               [&bridge, &updater](const ShellView& caller, const Json& args, Reply reply) {
                                   const Json& rid = require_field(args, "rid", Json::value_t::number_integer);
                                   // Ids start at 1. A negative number would turn into a huge one
                                   // in the unsigned conversion below.
                                   if (!rid.is_number_integer() || rid.get<int64_t>() <= 0)
                                       throw CommandError("invalid argument rid: expected an update id");
                                   const uint64_t id = rid.get<uint64_t>();
                                   updater.download_and_install(
                                       id,
                                       [&bridge, id, label = caller.label](const Json& event) {
                                           Json payload = event;
                                           payload["rid"] = id;
                                           bridge.emit("updater-progress", payload, label);
                                       },
                                       std::move(reply));
                               });
    bridge.add_operation("updater.fromDiskImage",
                         [&updater](const ShellView&, const Json&) { return Json(updater.from_disk_image()); });
}

}  // namespace moradune::shell::updater
