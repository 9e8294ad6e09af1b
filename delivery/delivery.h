// Message delivery as start-up, the link layer and the console see it: its threads, the
// TLS device node, the backup FTP client's sessions, the sender address, and the handlers
// of the main control module's delivery commands.
#pragma once

#include <atomic>
#include <mutex>

#include "delivery/spbackup.h"
#include "platform/types.h"

int create_thread_for_vmsg_q(int arg);
int create_thread_for_vvm_data(int arg);
void create_tls_dev_node(void);
// Console: the e-mail queue state ("ums").
void ShowUmsChanStatus(void);
// Console: queues `iter` test mails of message msg_no with the security type and attach
// flag to the server, port, account and recipient of the last e-mail command, logging in
// with `pwd`. Before any e-mail command it prints one line and queues nothing. The count
// queued, or -1.
int vsf_smtp_test(int msg_no, int security, int attach, int iter, const char* pwd);
// Starts the USB backup of all user messages (usbbackup.h): 1, or 0 when a backup runs
// already or its thread could not be made.
int sorn_usb_backup(void);


// Sender address and domain of outgoing mail, NUL-terminated; written by the main thread
// (registration answer, command 0xAE) and read by the e-mail thread, both under
// g_mtxSender.
extern char g_sndemail[40];
extern char g_domain_name[32];
extern std::mutex g_mtxSender;
// The placeholder sender address and domain of a nation, when none was given.
const char* placeholder_email(u16 nation);
const char* placeholder_domain(u16 nation);

// Handlers of the main control module's commands; `cmd` points at the code byte, `len` is
// the body length within the bytes received. Visual voice mail (vvm.h): 0x59 prepares a
// download on the channel, 0x5B ends it.
int vsf_connect_data(int ch, const u8* cmd, u16 len);
int vsf_disconnect_data(int ch, const u8* cmd, u16 len);
int sorn_ums_send_msg(int ch, const u8* cmd);
int sorn_ums_change_sender_addr(int ch, const u8* cmd);
