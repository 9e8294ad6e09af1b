// Downloads into flash: the browser upload and the TFTP upgrade receive an image into a
// file and hand it to the container installer; the link layer starts the downloads.
#pragma once

#include <atomic>
#include <pthread.h>

#include "platform/board.h"  // g_bDownloading, which the link layer and delivery read too
#include "platform/types.h"

// The 3-character image code ("55V" firmware, "96W" prompts) from which the FTP client
// forms the image file name; set by the upgrade command (main thread) before it starts
// the client.
extern char FTP_ROM_FILENAME[4];
// The firmware and the prompt-image download by FTP; each starts its thread.
int FTPClientStart(void);
int FTPClientPromptStart(void);
// Thread entry of the other download methods; takes its server and method from the
// "UPGR_" configuration keys.
void* _RomDownFromTovi(void* arg);
extern pthread_t g_tidDownThread;

// ---- the download state (one download at a time) --------------------------------------
//
// A download belongs to whoever started it: the web-server slot of an upload, or the
// thread of a TFTP download. Only the owner touches the state below until it ends; the
// others are refused. Written by the owner, read by the owner.
constexpr u32 DOWNLOAD_BLOCK = 65536;                         // written to the file at once
constexpr u32 DOWNLOAD_PIECE = 2048;                          // largest piece handed in
constexpr u32 DOWNLOAD_BUFFER = DOWNLOAD_BLOCK + DOWNLOAD_PIECE;

extern int g_iRawFlashFd;              // image file being written, -1 none
extern char acUpgradeFileName[128];    // its path
extern u8* g_poDownloadBuffer;         // staging buffer of DOWNLOAD_BUFFER bytes, per download
extern u8* g_poData;                   // where the next piece goes in it
extern u32 g_dwTotalBytesRead;         // bytes received
extern u32 g_dwBytesReadIntoBuffer;    // bytes waiting in the staging buffer
extern u32 iTest;                      // bytes written (or thrown away) so far
extern u8 g_bMemFull;                  // the image does not fit: received and dropped
extern u8 g_bInvalidDownFile;          // unexpected name: received and dropped, result -1
extern u8 g_bLastDownloadStatus;       // 1 when the last upload came to its end

// ---- the browser upload ---------------------------------------------------------------

// Registers _UploadCallback with the web server; start-up calls it before the server starts.
void _UpgradeInit(void);
// Start-up, before the prompt slots are looked at and before any download can run: settles
// a prompt slot whose swap a power loss cut and removes what a power loss left of any
// upload, image download, install or copy of the board's own (files and folders under the
// unfinished mark wherever they write, a container's script); the count removed. A slot
// folder is never filled or changed here.
int upgrade_remove_unfinished(void);
// The web server's upload callback, once per piece (flags: 1 first, 2 last, 4 the slot
// went before the last piece). type 1 is a greeting or prompt upload (subType says
// which), any other type a firmware container. 1 while all goes well, the installation's
// result on the last piece, -1 for a null name or data, 0 for a piece of an upload that
// has no download (another one runs, or it could not start).
int _UploadCallback(i32 type, i32 subType, char* fileName, u8 flags, u8* data, i32 length);

// Starts a firmware download into "/home/<name>"; tag "HTTP" or "TFTP" (an HTTP upload's
// size is checked against the free space, a TFTP image's size is not known). 1 started,
// 0 when a download runs, the name is null or the file cannot be made. A name that is not
// one plain file name, names the configuration store or a ROM slot, or does not fit the
// image mask "??<FTP_ROM_FILENAME>*" is received into nothing and ends with -1.
int _DownloadInitialize(const char* tag, const char* name);
// Takes length bytes already copied to g_poData; writes whole blocks, or everything
// pending when last is set. 1.
int _DownloadProcessChunk(int length, int last);
// Ends a firmware download: -1 bad name, 3 did not fit, 0 a write failed, else the
// installation's result (1 installed); the image file is gone afterwards.
int _DownloadTerminate(void);
// The greeting and prompt road of an upload: 1 started, 0 refused; the result of its end.
int _NormalFileDownloadInit(const char* name, int subType);
int _NormalFileDownTerminate(int ok, int subType, const char* name);
// Installs the image file named in acUpgradeFileName; 1 or 0.
u8 _IsValidAppImage(void);

// The common steps of both upload roads. download_claim: the caller (its web slot, else
// its thread) takes the free download; false when one runs. download_release: closes the
// image file (removing it when remove_file and it was made here), frees the buffer and
// gives the download back; g_bDownloading is left to the caller.
bool download_claim(void);
void download_release(bool remove_file);
// Whether the caller owns the running download.
bool download_owned(void);
// Whether anyone owns one (also while a user greeting upload has lowered g_bDownloading
// for its station query).
bool download_busy(void);

// ---- the TFTP upgrade -----------------------------------------------------------------

// One TFTP download of file from server (IPv4, host order) into flash, with the CRC
// variant; the installation's result (1 installed), 0 failed, -1 a file name that cannot
// make an image name.
int _DownloadImageToFlashWithCRC(u32 server, const char* file_name);
// The same with plain TFTP and no upgrade-done packets.
int _TftpDownloadImageToFlash(u32 server, const char* file_name);
// Sleeps whole seconds, one at a time, on the board's clock.
void Secsleep(int seconds);
