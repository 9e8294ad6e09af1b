// Stand-ins for the parts of message delivery not built yet: the visual-voice-mail server
// and the USB backup. No threads are started, and the command handlers only note their
// call in the stand-ins' log.
#include "delivery/delivery.h"

#include "platform/standin.h"

int create_thread_for_vvm_data(int) { return 0; }

int sorn_usb_backup(void) {
  standin_note("sorn_usb_backup");
  return 1;
}

int vsf_connect_data(int ch, const u8*, u16 len) {
  standin_note("vsf_connect_data %d %u", ch, len);
  return 0;
}

int vsf_disconnect_data(int ch, const u8*, u16 len) {
  standin_note("vsf_disconnect_data %d %u", ch, len);
  return 0;
}
