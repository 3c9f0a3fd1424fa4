#include "update/updater.h"

#include <elf.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "encoding/base64.h"
#include "json/record.h"
#include "product/product.h"

namespace hd {
namespace {

constexpr std::uint64_t kMaxFeedBytes = 1024 * 1024;
constexpr unsigned kStagedMode = 0700;
constexpr unsigned kProgramMode = 0755;

Status check_endpoint(const std::string& address) {
  RETURN_IF_ERROR(check_absolute_address(address));
  std::string scheme = address.substr(0, address.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    return Error("the update feed address `" + address + "` is not an http or https address");
  }
  return {};
}

Result<UpdateFeed> fetch_feed(const HttpClient& http, const std::string& address) {
  HttpRequest request;
  request.url = address;
  request.timeout = http.timeouts().request;
  request.max_body_bytes = kMaxFeedBytes;
  ASSIGN_OR_RETURN(HttpResponse response, http.send(request));
  if (response.status < 200 || response.status > 299) {
    return Error("the update feed answered " + http_status_text(response.status));
  }
  return std::move(read_json_text<UpdateFeed>(response.body)).with_context("the update feed");
}

// Every file an update makes beside the program starts with this.
std::string update_prefix(const Path& program) {
  return "." + program.filename().string() + ".update-";
}

// A name no other run uses: O_EXCL and link refuse a clash anyway.
Path update_file_path(const Path& program, std::string_view kind, int attempt) {
  static std::atomic<std::uint64_t> counter{0};
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return program.parent_path() /
         (update_prefix(program) + std::string(kind) + "-" + std::to_string(current_process_id()) +
          "-" + std::to_string(counter++) + "-" + std::to_string(now % 1000000) + "-" +
          std::to_string(attempt));
}

constexpr int kNameAttempts = 4;

bool already_exists(const Error& error) {
  const IoError* io = error.find<IoError>();
  return io != nullptr && io->code == EEXIST;
}

// Deletes the new file unless it was kept.
class StagedFile {
 public:
  StagedFile(Path path, std::unique_ptr<NewFile> file)
      : path_(std::move(path)), file_(std::move(file)) {}
  ~StagedFile() {
    if (!file_) return;
    (void)file_->close();
    (void)file_system().remove(path_);
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  NewFile& file() { return *file_; }
  const Path& path() const { return path_; }
  // The file is in place; nothing to delete any more.
  Status release() {
    Status closed = file_->close();
    file_.reset();
    return closed;
  }

 private:
  Path path_;
  std::unique_ptr<NewFile> file_;
};

Result<std::unique_ptr<StagedFile>> create_staged(const Path& program) {
  Path folder = program.parent_path();
  for (int attempt = 0;; ++attempt) {
    Path path = update_file_path(program, "new", attempt);
    Result<std::unique_ptr<NewFile>> created = file_system().create_new(path, kStagedMode);
    if (created.ok()) return std::make_unique<StagedFile>(path, std::move(created).value());
    if (!already_exists(created.error()) || attempt + 1 == kNameAttempts) {
      return std::move(created).error().context("the launcher's folder " + folder.string() +
                                                " can't be written to");
    }
  }
}

// The running program's own file, whatever name it was started by.
constexpr const char* kRunningProgram = "/proc/self/exe";
// An ELF header's identification, type and machine: the same offsets in 32- and 64-bit
// files.
constexpr std::size_t kElfHeadBytes = 20;
constexpr std::size_t kElfType = 16;
constexpr std::size_t kElfMachine = 18;

Result<std::string> read_head(ReadableFile& file) {
  std::string head(kElfHeadBytes, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    ASSIGN_OR_RETURN(std::size_t got,
                     file.read_at(filled, head.data() + filled, head.size() - filled));
    if (got == 0) break;
    filled += got;
  }
  head.resize(filled);
  return head;
}

bool is_elf(std::string_view head) {
  return head.size() == kElfHeadBytes && head.substr(0, SELFMAG) == ELFMAG;
}

unsigned elf_half(std::string_view head, std::size_t offset) {
  unsigned first = static_cast<unsigned char>(head[offset]);
  unsigned second = static_cast<unsigned char>(head[offset + 1]);
  return head[EI_DATA] == ELFDATA2MSB ? (first << 8) | second : (second << 8) | first;
}

// Linux runs programs marked for no system in particular and those marked GNU/Linux alike.
bool same_system(char a, char b) {
  auto linux_like = [](char abi) { return abi == ELFOSABI_SYSV || abi == ELFOSABI_GNU; };
  return a == b || (linux_like(a) && linux_like(b));
}

// A correctly signed file the system cannot start would be moved over the launcher for
// good, so the update must be an ELF executable of the running program's own class, byte
// order, system and machine. A script is refused too: the update is the program itself.
Status check_runs_here(ReadableFile& update) {
  auto refuse = [](const std::string& why) {
    return Error("the launcher update is not a program this computer runs: " + why);
  };
  ASSIGN_OR_RETURN(std::string head,
                   std::move(read_head(update)).with_context("read the launcher update back"));
  std::string own_error = std::string("read the running launcher's own file");
  ASSIGN_OR_RETURN(std::unique_ptr<ReadableFile> own_file,
                   std::move(file_system().open_read(kRunningProgram)).with_context(own_error));
  ASSIGN_OR_RETURN(std::string own, std::move(read_head(*own_file)).with_context(own_error));
  if (!is_elf(own)) return Error("the running launcher's own file is not an ELF program");
  if (!is_elf(head)) {
    return refuse(head.substr(0, 2) == "#!" ? "it is a script" : "it is not an ELF file");
  }
  if (head[EI_CLASS] != own[EI_CLASS]) return refuse("its word size is another");
  if (head[EI_DATA] != own[EI_DATA]) return refuse("its byte order is another");
  if (head[EI_VERSION] != EV_CURRENT) return refuse("its ELF version is unknown");
  if (!same_system(head[EI_OSABI], own[EI_OSABI])) return refuse("it is for another system");
  unsigned type = elf_half(head, kElfType);
  if (type != ET_EXEC && type != ET_DYN) return refuse("it is no executable");
  if (elf_half(head, kElfMachine) != elf_half(own, kElfMachine)) {
    return refuse("it is for another processor");
  }
  return {};
}

// The id of the launcher that made an update file, read from its name; 0 when none.
int maker_of(std::string_view rest) {
  // `rest` is "<kind>-<pid>-...".
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return 0;
  rest.remove_prefix(dash + 1);
  int pid = 0;
  for (char c : rest.substr(0, rest.find('-'))) {
    if (c < '0' || c > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

Status StagedUpdate::commit() {
  if (staged_.empty()) return Error("the launcher update is no longer there to put in place");
  RETURN_IF_ERROR(std::move(file_system().rename(staged_, program_))
                      .with_context("put the launcher update in place"));
  staged_.clear();
  (void)file_system().sync_directory(program_.parent_path());
  return {};
}

void StagedUpdate::discard() {
  if (staged_.empty()) return;
  (void)file_system().remove(staged_);
  staged_.clear();
}

Path program_of_update_file(const Path& running) {
  std::string name = running.filename().string();
  constexpr std::string_view kNew = ".update-new-";
  std::size_t at = name.find(kNew);
  if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2) return running;
  return running.parent_path() / name.substr(1, at - 1);
}

void remove_update_leftovers(const Path& program) {
  if (program.empty() || !program.is_absolute()) return;
  Result<std::vector<std::string>> names = file_system().list_directory(program.parent_path());
  if (!names.ok()) return;
  std::string prefix = update_prefix(program);
  for (const std::string& name : *names) {
    if (name.rfind(prefix, 0) != 0) continue;
    // A launcher that still runs may still wait for the new program it made.
    std::string_view rest = std::string_view(name).substr(prefix.size());
    int maker = rest.rfind("new-", 0) == 0 ? maker_of(rest) : 0;
    if (maker != 0 && maker != current_process_id() && process_exists(maker)) continue;
    (void)file_system().remove(program.parent_path() / name);
  }
}

UpdaterSettings builtin_updater_settings() {
  UpdaterSettings settings;
  settings.endpoints = {product().environments.production.updateFeed};
  settings.pubkey = product().updaterPublicKey;
  settings.windows_install_mode = "passive";
  return settings;
}

Result<Updater> Updater::build(UpdaterSettings settings, std::shared_ptr<const HttpClient> http,
                               std::string running_version) {
  if (settings.endpoints.empty()) return Error("the updater has no update feed address");
  for (const std::string& endpoint : settings.endpoints) RETURN_IF_ERROR(check_endpoint(endpoint));
  ASSIGN_OR_RETURN(MinisignPublicKey key, decode_minisign_public_key(settings.pubkey));
  ASSIGN_OR_RETURN(
      Version running,
      std::move(Version::parse(running_version)).with_context("the launcher's own version"));
  if (!http) return Error("the updater has no HTTP client");
  return Updater(std::move(settings), std::move(http), std::move(running), std::move(key));
}

Result<std::optional<LauncherUpdate>> Updater::check() const {
  std::optional<Error> last_failure;
  for (const std::string& endpoint : settings_.endpoints) {
    Result<UpdateFeed> feed = fetch_feed(*http_, endpoint);
    if (!feed.ok()) {
      last_failure = std::move(feed).error();
      continue;
    }
    ASSIGN_OR_RETURN(Version offered,
                     std::move(Version::parse(feed->version)).with_context("the update feed"));
    if (offered <= running_) return std::optional<LauncherUpdate>();
    if (!feed->linux_x86_64) {
      return Error(std::string("the update feed offers no program for ") + kFeedPlatform);
    }
    RETURN_IF_ERROR(std::move(check_endpoint(feed->linux_x86_64->url))
                        .with_context("the update feed's program address"));
    LauncherUpdate update;
    update.version = feed->version;
    update.notes = feed->notes;
    update.date = feed->date;
    update.url = feed->linux_x86_64->url;
    update.signature = feed->linux_x86_64->signature;
    return std::optional<LauncherUpdate>(std::move(update));
  }
  return *last_failure;
}

Result<StagedUpdate> Updater::download_and_check(const LauncherUpdate& update, const Path& program,
                                                 const PieceCallback& on_piece,
                                                 const BeforeStart& before_start) const {
  if (program.empty() || !program.is_absolute()) {
    return Error("the launcher's own program file is not known");
  }
  // The signature's own form is known before a byte is downloaded.
  std::string signature_text;
  if (update.signature) {
    Result<std::string> decoded = decode_base64_standard(*update.signature);
    if (!decoded.ok()) {
      return failed_security_check("signature check failed: the feed's signature is not Base64: " +
                                   decoded.error().message());
    }
    signature_text = std::move(decoded).value();
  }
  RETURN_IF_ERROR(parse_minisign_signature(signature_text));

  // Also the check that the folder can be written to, before any download.
  ASSIGN_OR_RETURN(std::unique_ptr<StagedFile> staged, create_staged(program));

  std::uint64_t received = 0;
  std::optional<Error> write_failure;
  HttpRequest request;
  request.url = update.url;
  request.timeout = http_->timeouts().content;
  request.max_body_bytes = kMaxFeedBytes;  // of an error reply; a 2xx body goes to the sink
  request.body_sink = [&](std::string_view piece, std::optional<std::uint64_t> announced) {
    if ((announced && *announced > kMaxProgramBytes) ||
        received + piece.size() > kMaxProgramBytes) {
      write_failure = Error("the launcher update is larger than " +
                            std::to_string(kMaxProgramBytes) + " bytes");
      return false;
    }
    Status written = staged->file().append(piece);
    if (!written.ok()) {
      write_failure = std::move(written).error().context("write " + staged->path().string());
      return false;
    }
    received += piece.size();
    if (on_piece) on_piece(piece.size(), announced);
    return true;
  };
  HttpExchange exchange = http_->exchange(request);
  if (write_failure) return *write_failure;
  if (exchange.failure) return exchange.failure->context("download the launcher update");
  int status = exchange.status.value_or(0);
  if (status < 200 || status > 299) {
    return Error("the launcher update's download answered " + http_status_text(status));
  }
  if (received == 0) return Error("the launcher update's download was empty");

  // The bytes checked are the ones on disk, read back from the file that is moved.
  ASSIGN_OR_RETURN(std::uint64_t on_disk,
                   std::move(staged->file().size()).with_context("read the launcher update back"));
  if (on_disk != received) {
    return Error("the launcher update on disk is " + std::to_string(on_disk) + " bytes, not the " +
                 std::to_string(received) + " received");
  }
  RETURN_IF_ERROR(verify_minisign(key_, signature_text, staged->file(), on_disk, update.version));
  RETURN_IF_ERROR(check_runs_here(staged->file()));

  RETURN_IF_ERROR(std::move(staged->file().set_mode(kProgramMode))
                      .with_context("make the launcher update executable"));
  RETURN_IF_ERROR(std::move(staged->file().sync()).with_context("write the launcher update"));
  if (before_start) RETURN_IF_ERROR(before_start());
  StagedUpdate checked(program, staged->path());
  RETURN_IF_ERROR(std::move(staged->release()).with_context("write the launcher update"));
  return checked;
}

}  // namespace hd
