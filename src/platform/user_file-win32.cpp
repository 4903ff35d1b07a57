// user_file-win32.cpp: the user's files opened as handles and told apart by GetFileType (a pipe or a
// console is no disk file); the file and the folders above it judged by their owner SID and by their
// access list: no allow entry may give another account a right to change them.
#include "platform/user_file.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <vector>

#include "common/utf8_path.h"
#include "platform/owner-win32.h"
#include "platform/text-win32.h"

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

[[noreturn]] void cannotRead(const std::string& path, DWORD code) {
  throw std::runtime_error(path + ": " + bilingual("无法读取", "cannot read") + ": " + windowsErrorText(code));
}

HANDLE openForReading(const std::wstring& path, DWORD access) {
  // Backup semantics open a folder too, so that it is told apart rather than failing unexplained.
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The path as CreateFileW takes it: a device or pipe name ("\\\\.\\pipe\\x") and a UNC path as given,
// since normalising them would lose what they name; any other in its long form.
std::wstring openable(const std::string& path) {
  if (path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0) return wideFromUtf8(path);
  return longPathForm(pathFromUtf8(path));
}

// The accounts that may change what the program reads: the user, the administrators, the system,
// the installer service that owns the system's programs, and the owner whoever it is.
bool mayChange(PSID sid) {
  static const std::vector<unsigned char> user = currentUserSid();
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
      IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid))
    return true;
  if (!user.empty() && EqualSid(sid, const_cast<unsigned char*>(user.data()))) return true;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return false;
  const bool installer = std::wcscmp(text, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464") == 0;
  LocalFree(text);
  return installer;
}

std::string sidName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use))
    return domain_size > 0 ? utf8FromWide(domain) + "\\" + utf8FromWide(name) : utf8FromWide(name);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string shown = utf8FromWide(text);
  LocalFree(text);
  return shown;
}

// Why another account could change what h holds ("" when none could): its owner, then each allow
// entry of its access list that applies to it and grants a right to change it.
std::string othersWrite(HANDLE h, bool folder) {
  if (!ownedByUsOrSystem(h)) return bilingual("属于", "owned by") + " " + ownerName(h);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor) !=
      ERROR_SUCCESS)
    return bilingual("无法读取访问列表", "its access list cannot be read");
  std::string why;
  if (dacl == nullptr) why = bilingual("没有访问列表，任何人可写", "no access list: anyone may write");
  // For a folder: adding or removing entries (a subfolder of another's cannot replace ours).
  const DWORD changes = GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE | FILE_WRITE_DATA |
                        (folder ? FILE_DELETE_CHILD : FILE_APPEND_DATA);
  for (DWORD i = 0; dacl != nullptr && why.empty() && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & changes) != 0 && !mayChange(sid))
      why = bilingual("可写", "writable by") + " " + sidName(sid);
  }
  LocalFree(descriptor);
  return why;
}

void refuse(const std::string& shown, const std::string& why) {
  throw OthersCanWrite(shown + ": " + kOthersCanWrite + ": " + why);
}

std::filesystem::path finalPath(HANDLE h, const std::string& shown) {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= buffer.size()) cannotRead(shown, GetLastError());
  buffer.resize(length);
  // The plain form, so that walking up ends at the drive's root (or the share), not the namespace's.
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return std::filesystem::path(L"\\" + buffer.substr(7));
  if (buffer.rfind(L"\\\\?\\", 0) == 0) return std::filesystem::path(buffer.substr(4));
  return std::filesystem::path(buffer);
}

// h: the file, held. Its folders from the nearest up, to the profile folder when the file lies
// in it, else to the drive's root.
void requireOwnHeld(HANDLE h, const std::string& shown) {
  const std::string why = othersWrite(h, false);
  if (!why.empty()) refuse(shown, why);
  std::filesystem::path profile;
  if (const wchar_t* p = _wgetenv(L"USERPROFILE"); p != nullptr && p[0] != L'\0') {
    const Handle held(openForReading(longPathForm(std::filesystem::path(p)), READ_CONTROL));
    if (held.get() != INVALID_HANDLE_VALUE) profile = finalPath(held.get(), shown);
  }
  std::filesystem::path folder = finalPath(h, shown);
  while (folder.has_relative_path() && folder != folder.root_path()) {
    folder = folder.parent_path();
    const Handle held(openForReading(longPathForm(folder), READ_CONTROL));
    if (held.get() == INVALID_HANDLE_VALUE) break;  // above what we may look at: the system's
    const std::string folder_why = othersWrite(held.get(), true);
    if (!folder_why.empty())
      refuse(shown, bilingual("所在的文件夹", "the folder above it") + " " + utf8FromPath(folder) + " " + folder_why);
    if (!profile.empty() && folder == profile) break;
  }
}

}  // namespace

void requireOwnFile(const std::string& path) {
  const Handle h(openForReading(openable(path), READ_CONTROL));
  if (h.get() == INVALID_HANDLE_VALUE) cannotRead(path, GetLastError());
  requireOwnHeld(h.get(), path);
}

std::string readUserFile(const std::string& path, FileTrust trust) {
  const Handle h(openForReading(openable(path), GENERIC_READ | READ_CONTROL));
  if (h.get() == INVALID_HANDLE_VALUE) cannotRead(path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = GetFileType(h.get());
  if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    const char* kind = type == FILE_TYPE_PIPE ? "pipe" : type == FILE_TYPE_CHAR ? "device" : "folder";
    throw std::runtime_error(path + ": " + kNotRegularUserFile + ": " + kind);
  }
  if (trust == FileTrust::OwnOnly) requireOwnHeld(h.get(), path);
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::string too_large = path + ": " + kUserFileTooLarge + ": > " + std::to_string(kLargestUserFile >> 20) + " MiB";
  if (size > kLargestUserFile) throw std::runtime_error(too_large);
  std::string text;
  std::vector<char> buffer(65536);
  while (true) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) cannotRead(path, GetLastError());
    if (n == 0) break;
    if (text.size() + n > kLargestUserFile) throw std::runtime_error(too_large);
    text.append(buffer.data(), n);
  }
  return text;
}
