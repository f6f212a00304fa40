#pragma once
// What a volume answers about the security it keeps, asked through an open
// handle. FAT32 and exFAT keep no access lists and answer every owner query
// with "Everyone"; a network share answers with the owner as the server
// records it.
#include <windows.h>

#include <vector>

namespace glimsor::win {

// The volume of `h` keeps access lists and owners (FILE_PERSISTENT_ACLS).
bool volumeKeepsAcls(HANDLE h);
// The owner's SID of the file or folder `h`; empty when it cannot be told.
std::vector<unsigned char> ownerSid(HANDLE h);

// The volume of `h` numbers files by where their entries are, as FAT and
// exFAT do, so that a file moved to another folder gets another file ID.
bool volumeIdsFollowEntries(HANDLE h, DWORD volumeSerial);

// For tests: from now on (until called with false) every volume answers as a
// FAT volume does: no access lists, "Everyone" as owner, no hard links, and
// file IDs made from the containing folder, which change when a file moves to
// another.
void answerAsFatVolumes(bool on);
bool answeringAsFat();

}  // namespace glimsor::win
