// Prompt-set support and the prompt player as start-up and the link layer see them.
#pragma once

#include "platform/types.h"
#include "prompts/pptstore.h"

// The play-prompt command (code 0xA0); `cmd` points at its code byte.
int process_ppt_msg(int ch, const u8* cmd);

// The player's steps, shared by every language set. Channel ch 0-7; the main thread (or
// the console task for the lock test) while the channel's num is 0. Each returns 0.
// `param` and `nparam` are the command's data as the builders get them; these ignore them.
int ppt_play_start(u8 ch, u16 nparam, const u8* param, u8 slot, u16 ppt);      // [ppt]
int ppt_PLAY_ENTER_PWD(u8 ch, u16 nparam, const u8* param, u8 slot, u16 ppt);  // [255], else [10]
int ppt_PLAY_ALL(u8 ch, u16 nparam, const u8* param, u8 slot, u16 ppt);        // every prompt of the slot
int vsf_ppt_PLAY_ENTER_GREETING_NUM(u8 ch, u16 nparam, const u8* param, u8 slot, u16 ppt);  // [600], else [284]
// Starts the channel's list when every prompt file of it exists in the slot; otherwise
// resets the channel and sends events 166 and 164 with ppt.
int ppt_check_and_prepare_to_play(u8 ch, u16 ppt, u8 slot);
// 1 when every entry of the channel's list is a prompt file of the slot (ppt is not used).
u8 check_all_ppt_exist(u8 ch, u8 slot, u16 ppt);
// Appends the spoken digits of nbytes packed-BCD bytes at list position pos; the next free
// position (never past the 255-entry list).
u8 vsf_pptGetExtension(u8 ch, u16 nbytes, const u8* bcd, u8 pos);
