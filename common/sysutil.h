// Path texts, file attributes, temporary names, child processes, pipes and
// time/error texts. Path buffers are 260 bytes (259 characters and a NUL).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/win.h"

class String;

// The fields of the runtime's _splitpath / _makepath.
struct PathParts {
    char drive[3];
    char dir[256];
    char fname[256];
    char ext[256];
};

// Paths and file attributes.
bool PathExists(const char* path);
bool PathIsWritable(const char* path);
bool MakeWritable(const char* path);
int TruncateFile(const char* path, int32_t length);
int MakeParentDirectories(const char* path);
FILE* OpenCreate(const char* path, const char* mode);
uint32_t GetTempDirectory(char* buffer, uint32_t size);
// A unique name (prefix "T") in dir + subdir when both are given, else in
// the default temporary directory; null when no name was made or it does
// not fit the buffer.
char* MakeTempName(char* buffer, const char* dir, const char* subdir, uint32_t size);

String& ToSlashes(String& s);
String& ToBackslashes(String& s);
char* ToSlashesBuf(char* text);
char* ToBackslashesBuf(char* text);
int CollapseBackslashes(char* out, const char* src, uint32_t size);
// Joins buffer + "\" + name (no separator after an empty buffer), turns "/"
// into "\" and collapses runs of "\"; null, buffer unchanged, when the
// result does not fit.
char* JoinPathBuf(char* buffer, const char* name, uint32_t size);
String& JoinPath(String& s, const char* name);
int NormalizeRootedPath(char* out, const char* path, uint32_t size);
int NormalizePath(char* out, const char* path, uint32_t size);
void SplitPathParts(const char* path, PathParts* parts);
void MakePathParts(char* out, const PathParts* parts);

win::HANDLE FileFindFirst(const char* pattern, win::WIN32_FIND_DATAA* data);
bool FileFindNext(win::HANDLE handle, win::WIN32_FIND_DATAA* data);
bool FileFindClose(win::HANDLE handle);
const char* FileFindName(const win::WIN32_FIND_DATAA* data);

// Processes. LaunchProcess: with wait, the child's exit code; without, 0;
// -1 for every failure.
int LaunchProcess(const char* commandLine, int wait);
FILE* PipeOpen(const char* command, const char* mode);
int PipeClose(FILE* stream);
// Logs the user on (an interactive logon; after any failure but a caller
// without the right to log users on, once more with an empty domain) and
// makes the calling thread impersonate them until win::RevertToSelf: true
// when it does; false for an empty user name or a null argument.
bool LogonAndImpersonate(const char* user, const char* password, const char* domain);

// Time, date and error texts.
char* AscTimeCopy(const struct tm* t, char* buffer, uint32_t size);
char* CTimeCopy(time_t t, char* buffer, uint32_t size);
struct tm* GmTimeCopy(time_t t, struct tm* out);
struct tm* LocalTimeCopy(time_t t, struct tm* out);
char* NowText(char* buffer, uint32_t size);
String& NowString(String& s);
char* ErrorText(int errnum, char* buffer, uint32_t size);
char* StrTok(char* text, const char* delimiters, char** context);
