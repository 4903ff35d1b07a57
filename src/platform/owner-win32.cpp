// owner-win32.cpp: the owner SID of a held file or folder, judged against the running user's
// token, the administrators and the system, and named for messages.
#include "platform/owner-win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/text-win32.h"

namespace {

// The owner SID of h, held with the descriptor it lives in.
struct Owner {
  PSID sid = nullptr;
  // Owns the memory that sid points into, so sid is valid only while this object lives and is
  // never freed by itself.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  explicit Owner(HANDLE h) {
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
      sid = nullptr;
  }
  // A copy would free the same descriptor twice.
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() {
    if (descriptor) LocalFree(descriptor);
  }
  bool valid() const { return sid != nullptr && IsValidSid(sid); }
};

}  // namespace

// The handle needs READ_CONTROL; an owner that cannot be read counts as not ours, so callers
// refuse the file.
bool ownedByUsOrSystem(void* h) {
  const Owner owner(h);
  // Read once, on the first call; if that fails, the empty result stays and only the two
  // well-known SIDs still match.
  static const std::vector<unsigned char> user = currentUserSid();
  return owner.valid() &&
         (IsWellKnownSid(owner.sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner.sid, WinLocalSystemSid) ||
          (!user.empty() && EqualSid(owner.sid, const_cast<unsigned char*>(user.data()))));
}

std::string ownerName(void* h) {
  const Owner owner(h);
  if (!owner.valid()) return "?";
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  // On success domain_size is the length without the terminator, so 0 means there is no domain to
  // put before the backslash.
  if (LookupAccountSidW(nullptr, owner.sid, name, &name_size, domain, &domain_size, &use))
    return domain_size > 0 ? utf8FromWide(domain) + "\\" + utf8FromWide(name) : utf8FromWide(name);
  wchar_t* text = nullptr;
  // A SID that maps to no account name is shown in its "S-1-..." form.
  if (!ConvertSidToStringSidW(owner.sid, &text)) return "?";
  std::string shown = utf8FromWide(text);
  LocalFree(text);
  return shown;
}

std::vector<unsigned char> currentUserSid() {
  HANDLE token = nullptr;
  std::vector<unsigned char> sid;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  // This call is meant to fail: it only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    // The SID lies inside buffer, so its bytes are copied out before buffer goes.
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    sid.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}
