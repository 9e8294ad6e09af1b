// The link message's layout and its code space: the commands of the main control module
// (the Kebo) and the board's events, one byte-wide space shared by both. The packet layer
// reads the code and length of the messages it carries; the link layer and the services
// above it build and dispatch them. Plain constants; no thread concerns.
//
// A request and its answer share a code, so a command and an event may have the same
// value under different names.
#pragma once

#include <cstddef>

#include "platform/types.h"

// u32 call id, u8 slot and flags, u8 2, u8 code, u16 big-endian body length, then the body.
constexpr size_t LINK_MSG_CODE = 6;  // byte offset of the code
constexpr size_t LINK_MSG_LEN = 7;   // byte offset of the body length
constexpr size_t LINK_MSG_HDR = 9;
// Header and body of the message at m, whose header the caller has checked is there.
constexpr size_t link_msg_size(const u8* m) {
  return (static_cast<size_t>(m[LINK_MSG_LEN]) << 8 | m[LINK_MSG_LEN + 1]) + LINK_MSG_HDR;
}

// Commands of the Kebo, by the handler the dispatcher gives them.
enum : u8 {
  CMD_STATUS_REQ = 0x00,        // send_vstatus_msg
  CMD_RESTART = 0x01,           // cmd_restart
  CMD_CHANNEL_STATE = 0x02,     // process_channel_state
  CMD_LED_FLASH = 0x04,         // process_led_flash
  CMD_BOARD_ATTR = 0x07,        // set_board_attributes
  CMD_UPGRADE = 0x08,           // config_upgrade
  CMD_KEBO_INFO = 0x0A,         // parse_kebo_info
  CMD_BUNDLE = 0x1C,            // link messages one after another; opened by the packet layer
  CMD_POLL = 0x1D,              // Cmd_Polling
  CMD_KEBO_RESTART = 0x1E,      // kebo_restart
  CMD_REG_ANSWER = 0x1F,        // callid_set_ack
  CMD_SG_STATE = 0x21,          // check_2277_compatibility and the greeting checks
  CMD_MSG_EXIST = 0x22,         // check_message_exist
  CMD_DELETE_ALL_USR_MSG = 0x24,
  CMD_MEMORY = 0x27,            // check_current_memory
  CMD_PHYSICAL_NUM = 0x29,      // rcv_physical_num
  CMD_KO_SPECIFIC = 0x2E,       // sorn_ko_specific
  CMD_USB_BACKUP = 0x30,        // sorn_usb_backup
  CMD_CONNECT_VOICE = 0x42,     // ko_connect_voice
  CMD_DISCONNECT_VOICE = 0x43,  // ko_disconnect_voice
  CMD_RTP_BAND = 0x49,          // cmd_dev_rtp_band
  CMD_CONNECT_DATA = 0x59,      // vsf_connect_data
  CMD_DISCONNECT_DATA = 0x5B,   // vsf_disconnect_data
  CMD_PTT_ATTRIBUTE = 0x61,     // FXS_Cmd_Ptt_Attrubute_process
  CMD_PLAY_PROMPT = 0xA0,       // process_ppt_msg
  CMD_RECORD = 0xA1,            // record_start
  CMD_RECORD_STOP = 0xA2,       // record_stop
  CMD_PLAY = 0xA3,              // play_start
  CMD_PLAY_STOP = 0xA4,         // play_stop
  CMD_DELETE = 0xA5,            // delete_msg
  CMD_MOH_PLAY = 0xA7,          // moh_play_start
  CMD_PREAMBLE_RECORD = 0xA8,   // preamble_record_start
  CMD_PREAMBLE_STOP = 0xA9,     // preamble_record_stop
  CMD_SEND_TO_VP = 0xAA,        // sorn_send_msg_to_vp
  CMD_DELETE_VP_MSG = 0xAB,     // sorn_delete_vp_msg
  CMD_CHANGE_MSG_INFO = 0xAC,   // sorn_change_msg_info
  CMD_UMS_SEND = 0xAD,          // sorn_ums_send_msg
  CMD_UMS_SENDER = 0xAE,        // sorn_ums_change_sender_addr
  CMD_DELETE_ALL_SG = 0xAF,     // sorn_delete_all_sg
  CMD_DELETE_ALL_USR = 0xB0,    // sorn_delete_all_usr
  CMD_DELETE_STATION = 0xB1,    // del_msg_of_station
  CMD_PLAY_PAUSE = 0xB3,        // vsf_dvu_play_pause
  CMD_PLAY_REW = 0xB4,          // vsf_dvu_play_msg_rew
  CMD_PLAY_FWD = 0xB5,          // vsf_dvu_play_msg_fwd
  CMD_DELETE_MSG_NOACK = 0xB6,  // not carried out
  CMD_CDN_RECORD = 0xB7,        // cdn_record_start
  CMD_CDN_RECORD_STOP = 0xB8,   // cdn_record_stop
  CMD_CDN_PLAY = 0xB9,          // cdn_play_start
  CMD_CDN_PLAY_STOP = 0xBA,     // cdn_play_stop
  CMD_CDN_DELETE = 0xBB,        // cdn_delete_message
  CMD_RANDOM_ACCESS = 0xBC,     // random_access_msg
};

// Events and messages of the board.
enum : u8 {
  EVT_STATUS = 0x00,         // board status
  EVT_INFO = 0x01,           // prompt versions, encryption result, cabinet check
  EVT_CHANNEL_STATE = 0x02,
  EVT_POLL = 0x1D,           // the board's poll and the answer to the Kebo's
  EVT_REG_REQ = 0x1F,        // registration request
  EVT_SG_STATE = 0x21,       // system greeting state
  EVT_MSG_EXIST = 0x22,
  EVT_MEMORY = 0x27,         // free and total memory
  EVT_MEMORY_FULL = 0x28,
  EVT_STATION_QUERY = 0x29,  // logical station number query
  EVT_USB_BACKUP = 0x30,
  EVT_RECORD_END = 0xA2,
  EVT_PLAY_END = 0xA4,
  EVT_DELETE_RESULT = 0xA5,
  EVT_FAILURE = 0xA6,
  EVT_RECORD_STATUS = 0xA7,
  EVT_VP_TRANSFER = 0xA8,    // message transfer to the voice-processing server
  EVT_MAIL_DELETED = 0xA9,   // e-mailed message deleted
  EVT_VVM_CLOSED = 0xAA,     // visual-voice-mail connection closed
};

// Information elements that more than one command carries with the same meaning. Tags
// are per command: those a single handler reads are named beside it.
enum : u8 {
  IPS_IE_MAC_ADDR = 1,        // the board's MAC: restart command, registration answer
  IPS_IE_IP_ADDR = 2,         // the board's address (network order)
  IPS_IE_NATION = 18,         // u16 nation code
  IPS_IE_KEBO_MAC_ADDR = 35,
  IPS_IE_KEBO_IP_ADDR = 36,   // network order
  IPS_IE_ROUTERIP_ADDR = 56,  // the board's gateway (network order)
  IPS_IE_NETMASK_ADDR = 62,   // the board's mask (network order)
  IPS_IE_XLNK_ID = 113,       // u32 networking id, as two big-endian halves
  IPS_IE_XLNK_INDEX = 114,    // u16 networking index
  IPS_IE_XLNK_GATEWAY = 116,  // u16 networking gateway
  IPS_IE_EXTENDED = 127,      // sub-elements of tag, length and value
};
