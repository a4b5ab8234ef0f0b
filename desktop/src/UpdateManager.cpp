/*
 * Asks an update server over HTTPS for an offered version, then downloads, checks and starts its
 * installer. LoadUpdateConfig finds the host and fetches the XML answer, ParseUpdateXml stores the
 * offer under offer_mutex_, and CompareVersion turns it into update_state_. StartDownloadThread
 * runs DownloadAndInstall on a worker thread, where the package must pass the digest, the
 * signature and the unpacking, in that order, before the installer starts. The progress callback
 * gets 0 to 99 during the transfer, 100 once the installer is started, or a failure code.
 * StopDownload only asks the worker to end; WaitDownloadEnd tells whether it has.
 */
#include "UpdateManager.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "UpdateSignature.h"
#include "common/app_dir.h"
#include "common/logger.h"
#include "duilib/unzip.h"
#include "platform/msxml/dom.h"
#include "platform/os/os.h"
#include "platform/wininet/http.h"

extern char** environ;

namespace fs = std::filesystem;
using vantra::wininet::HttpError;
using vantra::wininet::HttpResult;
using vantra::wininet::InternetStatus;

namespace {

constexpr char kQueryPath[] =
    "/ota-server/firmware/query/for-text-desc?ChecksumType=sha256&pid=&nationcode=cn"
    "&devicemodel=NorvaneQuorvia-Vantra_PRC&deviceid=";
constexpr char kQueryEnd[] = "&action=querynewfirmware&locale=en";
constexpr char kAnswerEnd[] = "</firmwareupdate>";
constexpr char kDefaultPackageName[] = "installer.zip";
constexpr char kPackageFile[] = "installer.zip";
constexpr char kUnpackFolder[] = "package";
// Characters each field keeps, as its fixed buffer would, the terminator taken off.
constexpr size_t kAddressChars = 511;
constexpr size_t kFirmwareNameChars = 63;
constexpr size_t kDownloadUrlChars = 127;
constexpr size_t kVersionChars = 31;
constexpr int kQueryTimeoutMs = 30000;
constexpr uint64_t kMaxAnswerBytes = 64 * 1024;
constexpr char kConfigFileName[] = "update.ini";
constexpr int64_t kMaxConfigBytes = 64 * 1024;
// A download slower than this for the request's speed window fails.
constexpr int kMinDownloadBytesPerSecond = 1024;

std::shared_ptr<Logger> Log() { return Logger::GetInstance(); }

// ASCII only, whatever the locale says.
bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Appends text to out, keeping out within max_chars characters.
void AppendCut(std::string* out, std::string_view text, size_t max_chars) {
  out->append(text);
  out->resize(vantra::os::Utf8PrefixBytes(*out, max_chars));
}

std::string Cut(std::string_view text, size_t max_chars) {
  return std::string(text.substr(0, vantra::os::Utf8PrefixBytes(text, max_chars)));
}

// Percent-escapes everything but unreserved characters, so the identifier stays one value.
std::string EscapeQueryValue(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : value) {
    if (IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The unsigned loop variable keeps both indexes within 0 to 15 for bytes above 0x7F too: a
      // space (0x20) becomes %20 and the byte 0xC3 becomes %C3.
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// A host name, IPv4 or bracketed IPv6 address, with an optional port: nothing that could
// change the rest of the address.
bool IsHostText(const std::string& host) {
  if (host.empty()) return false;
  for (const unsigned char c : host) {
    // '/', '?', '#' and '@' are outside the set, so "host/x" or "user@host" is turned down.
    // QueryAddress depends on this, because it joins the host to the address without escaping it.
    if (!IsAsciiAlnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
  }
  return true;
}

// The leading decimal integer of text as a C conversion reads it, saturated to int.
int LeadingInt(const char* text) {
  errno = 0;
  // strtol stops at the first character that is not a digit and gives 0 when there is none:
  // "12abc" reads as 12 and "abc" as 0. Base 10 also keeps a leading zero from meaning octal.
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::vector<std::string> SplitVersion(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= text.size()) {
    // min turns "not found" into the text's end, so the last field is taken too and start then
    // passes the size, which ends the loop. "A__B_" gives A and B.
    const size_t end = std::min(text.find('_', start), text.size());
    // Separators in a row make no empty field, as a tokenizer reads them.
    if (end > start) fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Upper case is part of the contract: DigestMatches raises only the expected digest's letters
// before it compares.
std::string UpperHex(const vantra::update::Sha256Digest& digest) {
  std::string hex;
  CryptoPP::StringSource(digest.data(), digest.size(), true,
                         new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true));
  return hex;
}

std::string_view TrimBlanks(std::string_view text) {
  // '\r' counts as a blank because UpdateHostOf splits at '\n' alone; without it a value from a
  // file with CRLF line ends would keep the '\r'.
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "[server] updatehost=" of an INI text: names without regard to case, the value without the
// blanks or one pair of quotes around it; the first such key counts.
std::string UpdateHostOf(std::string_view text) {
  bool in_server = false;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = TrimBlanks(text.substr(0, end));
    // The last line may lack a '\n'; then end + 1 would pass the text's end, and min keeps
    // remove_prefix within range. The text shrinks to nothing and the loop ends.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Any other section header switches this off again, so an updatehost key below it is
      // skipped; a second [server] section would count once more.
      in_server = SameNoCase(TrimBlanks(line.substr(1, line.size() - 2)), "server");
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_server || equals == std::string_view::npos || !SameNoCase(TrimBlanks(line.substr(0, equals)), "updatehost")) {
      continue;
    }
    std::string_view value = TrimBlanks(line.substr(equals + 1));
    // The size test keeps a lone quote from matching itself as both ends. Blanks inside the quotes
    // stay, since the trimming came before.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The first matching key decides even when its value is empty, and the caller then sees the
    // same result as for a file without the key.
    return std::string(value);
  }
  return {};
}

// The request step a failed transfer stands for, as the update log names them.
enum class FailedStep { kCrackUrl = 1, kConnect, kSend, kQueryInfo, kRead };

FailedStep StepOf(const HttpResult& result) {
  switch (result.error) {
    case HttpError::kBadUrl:
    case HttpError::kNotHttps:
      return result.status == 0 ? FailedStep::kCrackUrl : FailedStep::kSend;  // else a redirect elsewhere
    case HttpError::kConnect:
      return FailedStep::kConnect;
    case HttpError::kTls:
    case HttpError::kHttpStatus:
    case HttpError::kTooManyRedirects:
    case HttpError::kBadAnswer:
      return FailedStep::kSend;
    case HttpError::kNoContentLength:
      return FailedStep::kQueryInfo;
    case HttpError::kTooLarge:
      return result.received == 0 ? FailedStep::kQueryInfo : FailedStep::kRead;
    default:
      // A timeout or a broken connection: before the answer's head, the send failed.
      return result.status == 0 ? FailedStep::kSend : FailedStep::kRead;
  }
}

// Logs the line of the step a request failed in, in the query's or the download's words.
void LogFailedStep(const HttpResult& result, bool download) {
  static constexpr struct {
    FailedStep step;
    const char* query;
    const char* download;
  } kLines[] = {
      {FailedStep::kCrackUrl, "InternetCrackUrl error: %uld\n", "InternetCrackUrl error: %uld\n"},
      {FailedStep::kConnect, "InternetCheckConnection error: %uld\n", "InternetConnect failed, error %d"},
      {FailedStep::kSend, "HttpSendRequest error: %uld\n", "HttpSendRequestEx failed, error %d"},
      {FailedStep::kQueryInfo, "HttpQueryInfo error: %uld\n", "HttpQueryInfo error: %uld\n"},
      {FailedStep::kRead, "InternetReadFile error: %uld\n", "InternetReadFileEx failed, error %d"},
  };
  const FailedStep step = StepOf(result);
  for (const auto& line : kLines) {
    // The error numbers are small, so "%d" and "%u" read them alike.
    if (line.step == step) Log()->Write(download ? line.download : line.query, static_cast<unsigned>(result.error));
  }
}

void DeletePackage(const std::string& path) {
  if (unlink(path.c_str()) == 0) {
    Log()->Write("Delete file %s success.", path.c_str());
  } else {
    Log()->Write("Delete file %s failed, error: %d", path.c_str(), errno);
  }
}

}  // namespace

std::shared_ptr<UpdateManager> UpdateManager::GetInstance() {
  // The static is built once even if several threads call at the same time. A failed construction
  // ends the program, so callers get a usable pointer or do not return.
  static const std::shared_ptr<UpdateManager> instance = [] {
    try {
      return std::make_shared<UpdateManager>();
    } catch (...) {
      std::abort();
    }
  }();
  return instance;
}

UpdateManager::UpdateManager(UpdateOptions options) : options_(std::move(options)) {
  if (options_.config_path.empty()) options_.config_path = DefaultConfigPath();
  if (options_.key_path.empty()) options_.key_path = GetAppDirectory() + vantra::update::kKeyFileName;
  // The default is called on the download thread and must not run static destructors as exit
  // would: destroying the shared instance there would make the thread join itself.
  if (!options_.exit_process) options_.exit_process = [](int code) { _exit(code); };
}

UpdateManager::~UpdateManager() {
  // The stop comes before the join; otherwise destruction would wait for a running download to
  // finish by itself.
  StopDownload();
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (download_thread_.joinable()) download_thread_.join();
}

// Joins scheme, host, path, escaped device identifier, version and the closing parameters, cutting
// after each piece, so whatever exceeds kAddressChars is lost from the end. The identifier is
// escaped here ("a b&c" becomes "a%20b%26c"), while the host must have passed IsHostText before.
std::string UpdateManager::QueryAddress(const std::string& host, const std::string& device_id) {
  const std::string id = EscapeQueryValue(device_id);
  std::string address;
  for (const std::string_view piece :
       {std::string_view("https://"), std::string_view(host), std::string_view(kQueryPath), std::string_view(id),
        std::string_view("&curfirmwarever="), std::string_view(kReportedVersion), std::string_view(kQueryEnd)}) {
    AppendCut(&address, piece, kAddressChars);
  }
  return address;
}

// lstat looks at the name itself, so even a link that leads nowhere counts as the installed file.
// An error other than ENOENT, such as a denied folder, also keeps the system path instead of
// falling back to the program's folder.
std::string UpdateManager::DefaultConfigPath() {
  struct stat st {};
  // Once the installed file exists (whatever it is), nothing else stands in for it.
  if (lstat(kSystemConfigPath, &st) == 0 || errno != ENOENT) return kSystemConfigPath;
  return GetAppDirectory() + kConfigFileName;
}

std::string UpdateManager::ReadConfiguredHost(const std::string& path, bool system) {
  std::string reason;
  const std::optional<std::string> text = vantra::update::ReadProtectedFile(path, system, kMaxConfigBytes, &reason);
  if (!text) {
    // A missing file is an ordinary case and stays silent; another reason for refusal is logged.
    // Both come back as an empty host, which switches the update query off.
    if (reason != "missing") Log()->Write("The update configuration %s is refused: %s.", path.c_str(), reason.c_str());
    return {};
  }
  return UpdateHostOf(*text);
}

// A host given in the options wins and no file is read. Otherwise the file is read again on each
// call, so IsCheckConfigured and LoadUpdateConfig follow a change to it without a restart.
std::string UpdateManager::ConfiguredHost() const {
  if (!options_.host.empty()) return options_.host;
  return ReadConfiguredHost(options_.config_path, options_.config_path == kSystemConfigPath);
}

bool UpdateManager::IsCheckConfigured() const { return IsHostText(ConfiguredHost()); }

bool UpdateManager::LoadUpdateConfig(const std::string& device_id) {
  // The same flag is handed to HttpGet in QueryUpdate, so a cancel both prevents a new query and
  // can reach one that is under way.
  if (cancelled_) return false;
  const std::string host = ConfiguredHost();
  if (host.empty()) {
    Log()->Write("No update host is set; no update query.");
    return false;
  }
  if (!IsHostText(host)) {
    Log()->Write("The update host %s is not a host name; no update query.", host.c_str());
    return false;
  }
  return QueryUpdate(QueryAddress(host, device_id));
}

bool UpdateManager::QueryUpdate(const std::string& address) {
  vantra::wininet::RequestOptions request;
  request.ca_file = options_.ca_file;
  request.max_body_bytes = kMaxAnswerBytes;
  request.timeout_ms = kQueryTimeoutMs;
  std::string body;
  const HttpResult result = vantra::wininet::HttpGet(
      address, request,
      [&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
      },
      {}, &cancelled_);
  if (result.error != HttpError::kOk) {
    LogFailedStep(result, /*download=*/false);
    Log()->Write("update query: %s", result.message.c_str());
    return false;
  }
  return LoadAnswer(std::move(body));
}

bool UpdateManager::LoadAnswer(std::string body) {
  try {
    // Only the exception matters here: the converted text is dropped, and the call serves to turn
    // down malformed UTF-8 before the answer is logged and parsed.
    vantra::os::Utf8ToUtf16(body);
  } catch (const std::range_error&) {
    Log()->Write("update query: the answer is not UTF-8 text.");
    return false;
  }
  const size_t end = body.find(kAnswerEnd);
  if (end == std::string::npos) {
    // An answer that never closes its root offers nothing.
    Log()->Write("update query: no %s in the answer.", kAnswerEnd);
    return false;
  }
  // Whatever follows the first closing root tag is dropped before parsing. With the 17-character
  // tag found at 200, the first 217 bytes are kept.
  body.resize(end + std::strlen(kAnswerEnd));
  Log()->Write("%s", body.c_str());
  return ParseUpdateXml(body);
}

bool UpdateManager::ParseUpdateXml(const std::string& text) {
  vantra::msxml::XmlDocument document;
  if (!document.LoadXml(text)) {
    Log()->Write("无法正确读取xml文件");
    Log()->Write("%s", document.ParseError().c_str());
    return false;
  }
  // One lock covers the clearing and the filling, so another thread cannot pair the address of one
  // answer with the version of the next. It comes after LoadXml, so an unreadable answer leaves
  // the earlier offer in place.
  std::lock_guard<std::mutex> lock(offer_mutex_);
  // Cleared first, so a field this answer lacks does not keep its value from an earlier one. If a
  // field occurs more than once, its last occurrence counts.
  firmware_name_.clear();
  download_url_.clear();
  level_ = 0;
  expected_digest_.clear();
  for (const vantra::msxml::XmlElement& firmware : document.DocumentElement().ChildElements()) {
    if (firmware.NodeName() != "firmware") continue;
    for (const vantra::msxml::XmlElement& field : firmware.ChildElements()) {
      const std::string name = field.NodeName();
      if (name == "name") {
        firmware_name_ = Cut(field.Text(), kFirmwareNameChars);
        Log()->Write("%s", firmware_name_.c_str());
      } else if (name == "downloadurl") {
        download_url_ = Cut(field.Text(), kDownloadUrlChars);
        Log()->Write("%s", download_url_.c_str());
      } else if (name == "level") {
        level_ = LeadingInt(field.Text().c_str());
        Log()->Write("Update level: %d", level_);
      } else if (name == "md5") {
        // Whatever the element's name, DigestMatches compares this with the package's SHA-256
        // digest in hex, so only a value of 64 characters can match.
        expected_digest_ = field.Text();
        Log()->Write("MD5: %s", expected_digest_.c_str());
      }
    }
  }
  return true;
}

// Reads the number in the last n characters of a field of up to 10 characters: "V012" with n = 3
// gives 12. A null, empty or too short field gives 0, as does a tail that does not start with a
// number.
int UpdateManager::VersionFieldToInt(const char* text, int n) {
  if (text == nullptr || n < 0) return 0;
  const size_t length = strnlen(text, 10);
  if (length == 0 || length < static_cast<size_t>(n)) return 0;
  return LeadingInt(text + length - static_cast<size_t>(n));
}

bool UpdateManager::IsNewerVersion(const std::string& version) {
  const std::vector<std::string> ours = SplitVersion(kCurrentVersion), theirs = SplitVersion(version);
  // Needs three fields on both sides, which also keeps the indexes 1 and 2 below in range; text
  // that fails this is simply not newer.
  if (version.size() > kVersionChars || ours.size() < 3 || theirs.size() < 3) return false;
  const int our_build = VersionFieldToInt(ours[1].c_str(), 3), their_build = VersionFieldToInt(theirs[1].c_str(), 3);
  const int our_date = VersionFieldToInt(ours[2].c_str(), 6), their_date = VersionFieldToInt(theirs[2].c_str(), 6);
  // The second field's last three digits decide first, and the third field's last six only break a
  // tie. Against 012 and 240105, both 013 with 240101 and 012 with 240106 are newer, while an
  // equal pair is not. The first field is not compared.
  return their_build > our_build || (their_build == our_build && their_date > our_date);
}

bool UpdateManager::CompareVersion() {
  std::string offered;
  int level = 0;
  {
    std::lock_guard<std::mutex> lock(offer_mutex_);
    offered = firmware_name_;
    level = level_;
  }
  if (offered.empty()) {
    Log()->Write("No version number information.\n");
    return false;
  }
  Log()->Write("current version: %s", kCurrentVersion);
  Log()->Write("online version: %s", offered.c_str());
  // IsNewerVersion turns down the same texts, but without a word; testing them here lets the log
  // tell a malformed version from one that is merely not newer.
  if (offered.size() > kVersionChars || SplitVersion(offered).size() < 3) {
    Log()->Write("Invalid version number information.\n");
    return false;
  }
  if (!IsNewerVersion(offered)) return false;
  // Written only for a newer version: 2 when the level is mandatory, otherwise 1. Each return of
  // false leaves the state as it was.
  update_state_ = level == kMandatoryLevel ? 2 : 1;
  return true;
}

// This and the getters below return copies made under the lock, because a new answer may rewrite
// the fields while a caller still uses the value.
std::string UpdateManager::firmware_name() const {
  std::lock_guard<std::mutex> lock(offer_mutex_);
  return firmware_name_;
}
std::string UpdateManager::download_url() const {
  std::lock_guard<std::mutex> lock(offer_mutex_);
  return download_url_;
}
std::string UpdateManager::expected_digest() const {
  std::lock_guard<std::mutex> lock(offer_mutex_);
  return expected_digest_;
}
int UpdateManager::level() const {
  std::lock_guard<std::mutex> lock(offer_mutex_);
  return level_;
}
std::string UpdateManager::package_file_name() const {
  std::lock_guard<std::mutex> lock(offer_mutex_);
  return package_file_name_;
}

void UpdateManager::SetProgressCallback(std::function<void(int)> callback) {
  // ReportProgress holds this mutex while the callback runs. Once this returns, the old callback
  // is neither running nor called again, so its target may be destroyed. In turn, the callback
  // must not call this method or StopDownload, nor wait for a thread that does, or both would
  // block.
  std::lock_guard<std::mutex> lock(progress_mutex_);
  progress_ = std::move(callback);
}

bool UpdateManager::StartDownloadThread() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  {
    std::lock_guard<std::mutex> done(done_mutex_);
    // Only one download runs at a time. Testing and clearing the flag under one lock keeps two
    // callers from both passing.
    if (!thread_done_) return false;
    thread_done_ = false;
  }
  // A finished thread stays joinable, and assigning to a joinable std::thread ends the program.
  // The wait is short, since setting thread_done_ is the last thing the worker does.
  if (download_thread_.joinable()) download_thread_.join();
  stop_download_ = false;
  try {
    download_thread_ = std::thread(&UpdateManager::DownloadThreadProc, this);
  } catch (const std::system_error&) {
    // Without this the flag would stay false: WaitDownloadEnd would run into its timeout and later
    // starts would be refused.
    SetThreadDone();
    Log()->Write("Create download thread failed.\n");
    return false;
  }
  return true;
}

void UpdateManager::SetThreadDone() {
  {
    // Changing the flag under the mutex keeps WaitDownloadEnd from missing the wake-up between
    // testing it and going to sleep.
    std::lock_guard<std::mutex> lock(done_mutex_);
    thread_done_ = true;
  }
  done_cv_.notify_all();
}

// Only signals and does not wait; WaitDownloadEnd does that. It also drops the callback, so the
// worker reports nothing more, and a new download needs SetProgressCallback again to be seen.
void UpdateManager::StopDownload() {
  stop_download_ = true;
  downloading_ = false;
  received_ = 0;
  SetProgressCallback(nullptr);
}

bool UpdateManager::WaitDownloadEnd(int timeout_ms) {
  std::unique_lock<std::mutex> lock(done_mutex_);
  // The predicate covers a worker that ended before the call as well as wake-ups without a cause.
  // False means it was still running when the time was up.
  return done_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return thread_done_; });
}

void UpdateManager::DownloadThreadProc(UpdateManager* manager) {
  std::string address, offered_version;
  {
    // Address and version are copied under one lock, so they stem from the same answer, and a
    // later query cannot change them under the running download.
    std::lock_guard<std::mutex> lock(manager->offer_mutex_);
    address = manager->download_url_;
    offered_version = manager->firmware_name_;
    const size_t slash = address.rfind('/');
    manager->package_file_name_ = slash == std::string::npos ? kDefaultPackageName : address.substr(slash + 1);
  }
  manager->DownloadAndInstall(address, offered_version);
  manager->SetThreadDone();
}

void UpdateManager::ReportProgress(int percent) {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  if (progress_) progress_(percent);
}

void UpdateManager::OnBytesReceived(uint64_t bytes, int64_t total) {
  if (!downloading_) return;
  const uint64_t received = received_ += bytes;
  // Multiplied before dividing, or the integer division would give 0 until the end: 300 of 400
  // bytes give 75. Without a known total the progress stays 0.
  const int percent = total > 0 ? static_cast<int>(received * 100 / static_cast<uint64_t>(total)) : 0;
  // 100 closes the dialog: it waits until the package has passed its checks.
  ReportProgress(std::min(percent, 99));
  if (percent >= 100) Log()->Write("Receiving data %u Progress %d.\n", static_cast<unsigned>(received), percent);
}

bool UpdateManager::DigestMatches(const std::string& actual_hex) const {
  const std::string expected = expected_digest();
  // An answer without a digest leaves the expected text empty, which fails here against the 64
  // characters of the actual one, so a package is not accepted unchecked.
  if (expected.size() != actual_hex.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    const char c = expected[i] >= 'a' && expected[i] <= 'f' ? static_cast<char>(expected[i] - 'a' + 'A') : expected[i];
    if (c != actual_hex[i]) return false;
  }
  return true;
}

bool UpdateManager::UnzipPackage(const std::string& package, const std::string& folder) {
  std::error_code error;
  if (!fs::is_regular_file(package, error) || !fs::is_directory(folder, error)) return false;
  DuiLib::HZIP hz = DuiLib::OpenZip(package.c_str(), nullptr);
  if (hz == nullptr) {
    Log()->Write("Open zip %s failed.", package.c_str());
    return false;
  }
  bool ok = DuiLib::SetUnzipBaseDir(hz, folder.c_str()) == DuiLib::kZipOk &&
            DuiLib::SetUnzipSizeLimit(hz, options_.max_unpacked_bytes) == DuiLib::kZipOk;
  DuiLib::ZIPENTRY entry;
  // Index -1 asks for the archive as a whole, and entry.index then holds the number of entries. An
  // archive without entries passes here, and the installer test in DownloadAndInstall turns it
  // down.
  const int count = ok && DuiLib::GetZipItem(hz, -1, &entry) == DuiLib::kZipOk ? entry.index : 0;
  for (int i = 0; ok && i < count; ++i) {
    if (DuiLib::GetZipItem(hz, i, &entry) != DuiLib::kZipOk) {
      ok = false;
      // Leaves the loop instead of returning, so that CloseZip below still runs.
      break;
    }
    // Every entry must come out whole; a refused name or a failed write fails the package.
    const DuiLib::ZRESULT result = DuiLib::UnzipItem(hz, i, entry.name.c_str());
    if (result != DuiLib::kZipOk) {
      Log()->Write("Unzip item %s failed: 0x%x", entry.name.c_str(), result);
      ok = false;
    }
  }
  DuiLib::CloseZip(hz);
  return ok;
}

bool UpdateManager::RunInstaller(const std::string& path) {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  // A session of its own outlives this program; no descriptor of ours goes with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // Closes descriptors 3 and up in the child; standard input, output and error, 0 to 2, remain.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself and need not set errno. Success means the
  // installer was started; its exit code is not waited for.
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    Log()->Write("CreateProcess failed (%d).\n", error);
    return false;
  }
  return true;
}

UpdateManager::PackageCheck UpdateManager::CheckSignature(const std::string& address,
                                                          const std::string& offered_version,
                                                          const vantra::update::Sha256Digest& digest) {
  const std::string signature_address = address + ".sig";
  vantra::wininet::RequestOptions request;
  request.ca_file = options_.ca_file;
  request.max_body_bytes = vantra::update::kMaxEnvelopeBytes;
  request.timeout_ms = kQueryTimeoutMs;
  std::string body;
  const HttpResult result = vantra::wininet::HttpGet(
      signature_address, request,
      [&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
      },
      {}, &stop_download_);
  std::string reason;
  // kFailed stands until both the signature and the key are at hand, so a network or key file
  // problem counts as a failure and not as a refused package.
  PackageCheck check = PackageCheck::kFailed;
  if (result.error != HttpError::kOk) {
    reason = "no signature at " + signature_address + ": " + result.message;
  } else if (const auto key = vantra::update::UpdateKey::Load(options_.key_path, &reason)) {
    // From here on the package itself is judged: each way out is a refusal except the last branch,
    // which is reached only when the envelope parses, the signature verifies and both version
    // tests pass.
    check = PackageCheck::kRefused;
    const auto envelope = vantra::update::ParseEnvelope(body, &reason);
    if (envelope && key->Verify(*envelope, digest, &reason)) {
      // A valid signature alone is not enough: an older package with its own genuine signature
      // would verify too. The signed version must therefore be the offered one and newer than the
      // running one.
      if (envelope->package_version != offered_version) {
        reason = "it signs version " + envelope->package_version + ", not the offered " + offered_version;
      } else if (!IsNewerVersion(envelope->package_version)) {
        reason = "version " + envelope->package_version + " is not newer than " + kCurrentVersion;
      } else {
        check = PackageCheck::kPassed;
      }
    }
  }
  if (check == PackageCheck::kPassed) {
    Log()->Write("The package's signature verifies.");
  } else if (check == PackageCheck::kRefused) {
    Log()->Write("The package's signature is refused (%s); nothing is installed.", EscapeLogText(reason).c_str());
  } else {
    Log()->Write("The package's signature cannot be checked (%s); nothing is installed.", EscapeLogText(reason).c_str());
  }
  return check;
}

void UpdateManager::DownloadAndInstall(const std::string& address, const std::string& offered_version) {
  std::error_code ignored;
  fs::path root = options_.work_root;
  if (root.empty()) root = fs::temp_directory_path(ignored);
  if (root.empty()) root = "/tmp";
  std::string folder = (root / "vantra-update-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself and creates the folder with access for
  // its owner only.
  if (mkdtemp(folder.data()) == nullptr) {
    Log()->Write("CreateFile error: %uld\n", static_cast<unsigned>(errno));
    ReportProgress(kUpdateFailed);
    return;
  }
  const std::string package = folder + "/" + kPackageFile;
  // A new file only ("x"), never one that a link or an earlier file put there.
  std::FILE* file = std::fopen(package.c_str(), "wbxe");
  if (file == nullptr) {
    Log()->Write("CreateFile error: %uld\n", static_cast<unsigned>(errno));
    fs::remove_all(folder, ignored);
    ReportProgress(kUpdateFailed);
    return;
  }
  received_ = 0;
  // A stop that came before this point keeps progress off, and HttpGet gets the same flag.
  downloading_ = !stop_download_;

  vantra::wininet::RequestOptions request;
  request.ca_file = options_.ca_file;
  request.max_body_bytes = options_.max_package_bytes;
  // Bounded as a whole, and a trickle below the minimum speed fails early.
  request.timeout_ms = options_.download_timeout_ms;
  request.low_speed_bytes = kMinDownloadBytesPerSecond;
  CryptoPP::SHA256 hash;
  bool write_failed = false;
  const HttpResult result = vantra::wininet::HttpGet(
      address, request,
      [&](const char* data, size_t size) {
        // Hashing the data as it arrives saves a second read of the package; the digest covers the
        // received bytes in order.
        hash.Update(reinterpret_cast<const CryptoPP::byte*>(data), size);
        write_failed = std::fwrite(data, 1, size, file) != size;
        return !write_failed;
      },
      [this](InternetStatus status, uint64_t bytes, int64_t total) {
        if (status == InternetStatus::kHandleCreated) Log()->Write("Connect handle created");
        if (status == InternetStatus::kResponseReceived) OnBytesReceived(bytes, total);
      },
      &stop_download_);
  // fclose writes out what is still buffered, so a full disk may show only here.
  if (std::fclose(file) != 0) write_failed = true;
  downloading_ = false;

  // A transfer that ended without an error still counts as incomplete if its size differs from the
  // announced length.
  bool complete =
      result.error == HttpError::kOk && !write_failed && static_cast<int64_t>(result.received) == result.content_length;
  if (result.error == HttpError::kCancelled) {
    Log()->Write("Stop download file.\n");
  } else if (write_failed) {
    Log()->Write("WriteFile error: %s", package.c_str());
  } else if (result.error != HttpError::kOk) {
    LogFailedStep(result, /*download=*/true);
    Log()->Write("download: %s", result.message.c_str());
  }

  // Only a package that fails its checks is refused; anything else that ends the download
  // early is a failure worth another try.
  int failure = kUpdateFailed;
  vantra::update::Sha256Digest digest{};
  hash.Final(digest.data());
  if (complete && !DigestMatches(UpperHex(digest))) {
    Log()->Write("The package's SHA-256 digest does not match the answer; nothing is installed.");
    complete = false;
    failure = kPackageRefused;
  }
  // Nothing of the package is unpacked or run before its signature verifies.
  if (complete && !stop_download_) {
    const PackageCheck check = CheckSignature(address, offered_version, digest);
    complete = check == PackageCheck::kPassed;
    if (check == PackageCheck::kRefused) failure = kPackageRefused;
  }
  const std::string unpacked = folder + "/" + kUnpackFolder;
  // The order matters: && stops at the first failure, mkdir must create the folder before
  // UnzipPackage looks for it, and mkdir fails if the name already exists.
  complete = complete && !stop_download_ && mkdir(unpacked.c_str(), 0700) == 0 && UnzipPackage(package, unpacked);
  const std::string installer = unpacked + "/" + kInstallerName;
  if (complete) {
    struct stat st {};
    // lstat does not follow links, so a link under the installer's name is not a regular file and
    // fails. chmod then makes the file executable for RunInstaller.
    complete = lstat(installer.c_str(), &st) == 0 && S_ISREG(st.st_mode) && chmod(installer.c_str(), 0755) == 0;
    if (!complete) Log()->Write("The package holds no installer named %s.", kInstallerName);
  }
  if (complete && !stop_download_) {
    Log()->Write("app path: %s", installer.c_str());
    if (RunInstaller(installer)) {
      DeletePackage(package);
      Log()->Write("CreateProcess success.\n");
      // Must come before exit_process, which by default does not return. The package is deleted
      // but its folder stays, because the installer runs from there; the return skips the clean-up
      // below for the same reason.
      ReportProgress(100);
      options_.exit_process(0);
      return;
    }
  }
  // After a stop nobody is told of a failure, since the end was asked for. Failures after the
  // package file was opened all come through here, and remove_all takes the unpacked files along.
  if (!stop_download_) ReportProgress(failure);
  DeletePackage(package);
  fs::remove_all(folder, ignored);
  Log()->Write("------------------- Request Complete ----------------");
}
