// The maintenance task, its login and the command loop with the command table (maint.h).
//
// Maint_Task is one thread; commands run in it one at a time. Between logins it sleeps
// until a key is queued on input channel 0. While somebody logs in or
// works, input channel 0 is locked to it and the other print channels on its line are
// held back, so the console line shows only print channel 0; their output waits in their
// queues. Passwords are compared on their first characters after the line was
// lower-cased; tries are not limited.
#include "console/maint.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "console/lineif.h"
#include "console/mntcmd.h"
#include "console/mntdiag.h"
#include "console/mnttest.h"
#include "console/mtprint.h"
#include "console/uartinit.h"
#include "host/host_sys.h"
#include "platform/board.h"
#include "platform/threadname.h"
#include "platform/vmdata.h"

const char g_ascVersion[] = NOLB_VERSION;
const char g_ascRevDate[] = __DATE__;
const char g_ascLastUpdateTime[] = __TIME__;
const char g_ascLastUpdateDate[] = __DATE__;

std::atomic<i32> g_LoginFabMode{0};

namespace {

constexpr char szPromptMain[] = "\n\rmain> ";
constexpr char szPromptEnv[] = "\n\rmain:> ";
constexpr char szBadInput[] = "\a\a\t Bad input!\n\r";
// Longest sleep between two looks for the first key; a key queued on input channel 0
// ends it at once, so this only bounds a lost wake-up.
constexpr unsigned kKeyWaitMs = 1000;

// Set by the maintenance task, read by the line monitor and the logging front-ends.
std::atomic<i32> g_InMntMode{0};        // from the first key until the login ends
std::atomic<u8> user_in_maintenance{0};  // while MNT_Main runs

ParHist k_stack;  // the command history; the maintenance task's alone

std::atomic<const MntHooks*> g_pstMntHooks{nullptr};

constexpr MntCommand kCommands[] = {
    {"ver", uart_Print_Version, false},
    {"ns", uart_NSSetting, false},
    {"nr", uart_NRDisplay, false},
    {"tr", mnt_TraceSettingEx, false},
    {"trace", mnt_TraceSettingEx, false},
    {"dbg", set_dbg_level, false},
    {"backup", mnt_UsbBackup, false},
    {"dir", uart_Directory, false},
    {"show", uart_Shows, false},
    {"cat", uart_CatFile, false},
    {"rm", uart_RmFile, false},
    {"remove", uart_RemoveFile, false},
    {"null", uart_SetNullPackets, false},
    {"help", uart_HelpFunc, false},
    {"shelp", uart_SHelpFunc, false},
    {"clearpw", mnt_ClearWebPw, false},
    {"ud", mnt_ud_trace, false},
    {"ts", mnt_ProcTrace, false},
    {"ping", mnt_Ping, false},
    {"mr", mnt_MemoryDump_, false},
    {"mr.", mnt_MemoryDump_, true},
    {"mw", mnt_MemorySet, false},
    {"mw.", mnt_MemorySet, true},
    {"exit", mnt_Exit, false},
    {"log", uart_LogHandle, false},
    {"treset", uart_FaultTest, false},
    {"reset", mnt_ResetFunc, false},
    {"sys", mnt_ShellProc, false},
    {"df", mnt_ShellProcDF, false},
    {"dispnd", mnt_DisplayNand, false},
    {"discid", mnt_DisplayChanInfo, false},
    {"reg", mnt_Register, false},
    {"reguni", mnt_Register, false},
    {"mexit", mnt_MainExit, false},
    {"ums", mnt_UmsStatus, false},
    {"lock", mnt_lockuptest, false},
    {"gain", mnt_GainControl, false},
    {"iptable", mnt_iptable, false},
    {"pause", mnt_pause_test, false},
    {"fwd", mnt_fwd_test, false},
    {"rew", mnt_rew_test, false},
    {"web", mnt_webserver_portno_test, false},
    {"play", mnt_play_test, false},
    {"pstop", mnt_play_stop_test, false},
    {"record", mnt_record_test, false},
    {"rquen", mnt_record_stop_test, false},
    {"ledf", mnt_led_function_change_test, false},
    {"chstat", mnt_DisplayChanStat, false},
    {"cs", mnt_DisplayChanStat, false},
    {"del", mnt_delete_usr_msg, false},
    {"wfile", mnt_write_file_test, false},
    {"tb", mnt_timebase_test, false},
    {"tlst", set_smtp_msg, false},
    {"wdog", mnt_watchdog, false},
    {"endless", mnt_EndlessPlay, false},
};

void prompt() { mt_printf("%s", szPromptMain); }

void lower_word(char* w) {
  for (; *w; ++w) *w = static_cast<char>(tolower(static_cast<unsigned char>(*w)));
}

}  // namespace

// One login after a key: the password prompt until it is right, the command loop, and the
// logout. Maint_Task runs it for every first key.
void mnt_LoginSession(ParArgs* a) {
  g_InMntMode = 1;
  LI_LockInputLine(0);
  LI_DisablePrintLine(LI_GetPrintLine(0), 0);
  for (;;) {
    uart_InitDisplay();
    int rc = PAR_GetArguments(0, 0, 1, 1, a, MNT_IDLE_TIMEOUT, nullptr);
    if (rc == -4) break;
    if (rc == -5) {
      mt_printf("\n\r");
      break;
    }
    if (rc != 0) continue;
    if (a->argc == 0) {
      mt_printf("\n\r");
      break;
    }
    if (strncmp(a->argv[0], "vexil", 5) != 0) continue;
    if (a->argc == 3 && strncmp(a->argv[1], "login", 5) == 0 && strncmp(a->argv[2], "qyv.", 4) == 0)
      g_LoginFabMode = 1;
    mnt_setInMaintenance("Maint_Task", 1);
    MNT_Main(a);
    mnt_setInMaintenance("Maint_Task", 0);
    g_LoginFabMode = 0;
    mt_flush();
    mnt_DisplayGreetingPassword();
    break;
  }
  LI_EnablePrintLine(LI_GetPrintLine(0), 0);
  LI_UnlockInputLine(0);
  g_InMntMode = 0;
  vm_DataSleep(5);
}

namespace {

void* Maint_Task(void*) {
  setthreadname("Maint_Task");
  WaitTaskStartEventNormal();
  mt_printf("\n\r Talix-%s System, %s Maintenance Utility \n\r version %s, last updated time & "
            "date - %s, %s\n\r",
            mnt_SystemName(), g_ascUtilName, g_ascVersion, g_ascLastUpdateTime,
            g_ascLastUpdateDate);
  WaitTaskStartEvent();
  auto* args = new ParArgs;
  for (;;) {
    char key;
    if (mt_getchar(&key) != 0) {
      LI_WaitCharInput(0, kKeyWaitMs, 5);
      continue;
    }
    mnt_LoginSession(args);
  }
  return nullptr;
}

}  // namespace

int MNT_Initialize(void) {
  par_init(&k_stack, szPromptMain, 10);
  g_LoginFabMode = 0;
  g_InMntMode = 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 32768);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  host_thread_create(&tid, &attr, Maint_Task, nullptr);
  pthread_attr_destroy(&attr);
  return 0;
}

int MNT_Main(ParArgs* a) {
  mt_printf("\r\n");
  prompt();
  for (;;) {
    int rc = PAR_GetArguments(0, 0, 0, 0, a, MNT_IDLE_TIMEOUT, &k_stack);
    if (rc == -4 || rc == -5) return rc;
    if (rc != 0) {
      if (a->argc > 0) mt_printf("%s", szBadInput);
      else prompt();
      continue;
    }
    if (a->argc == 0) {
      prompt();
      continue;
    }
    lower_word(a->argv[0]);
    if (strlen(a->argv[0]) == 1) {
      const char c = a->argv[0][0];
      if (c == 'x') {
        mt_printf("\n\r");
        return MNT_EXIT;
      }
      if (c == 'h' || c == '?') uart_HelpFunc(a);
      else mt_printf("\r\n%s", szBadInput);
      prompt();
      continue;
    }
    const MntCommand* cmd = mnt_FindCommand(a->argv[0]);
    if (cmd == nullptr) mt_printf("\r\n%s", szBadInput);
    else if (cmd->handler(a) == MNT_EXIT) return MNT_EXIT;
    prompt();
  }
}

const MntCommand* mnt_FindCommand(const char* word) {
  for (const auto& c : kCommands) {
    if (c.prefix ? strncmp(word, c.word, strlen(c.word)) == 0 : strcmp(word, c.word) == 0)
      return &c;
  }
  return nullptr;
}

std::span<const MntCommand> mnt_CommandTable(void) { return kCommands; }

void mnt_set_hooks(const MntHooks* hooks) { g_pstMntHooks = hooks; }

const MntHooks& mnt_hooks(void) { return *g_pstMntHooks.load(); }

int mnt_setInMaintenance(const char* name, int on) {
  if (name == nullptr || strcmp(name, "Maint_Task") != 0) return 0;
  user_in_maintenance = on != 0 ? 1 : 0;
  return 1;
}

int mnt_getInMaintenance(void) { return user_in_maintenance; }

int mnt_IsLogState(void) { return g_InMntMode; }

const char* mnt_SystemName(void) {
  switch (mnt_hooks().g_oSystem.load()) {
    case 7: return "Ko";
    case 9: return "Dru800";
    default: return "unknown";
  }
}

void uart_InitDisplay(void) {
  mt_printf("\r\n#################################################\r\n");
  mt_printf("  Talix-%s System  %s %s (%s)\r\n", mnt_SystemName(), g_ascUtilName, g_ascVersion,
            g_ascRevDate);
  mt_printf("#################################################\r\n\r\n");
  mt_printf("Enter Password: ");
}

void mnt_DisplayGreetingPassword(void) {
  mt_printf("\n\n\n\r Talix-%s System, %s Maintenance Utility\n\r", mnt_SystemName(),
            g_ascUtilName);
  mt_printf("\t\t\a\a- %s, %s\n\r", g_ascLastUpdateTime, g_ascLastUpdateDate);
}

// ---- calls that nothing makes ------------------------------------------------------------

int ENV_Main(void) {
  auto* a = new ParArgs;
  int result;
  mt_printf("%s", szPromptEnv);
  for (;;) {
    result = PAR_GetArguments(0, 0, 0, 0, a, -1, nullptr);
    if (result == -4) break;
    if (result == 0 && a->argc == 1 && strcmp(a->argv[0], "x") == 0) {
      result = MNT_EXIT;
      break;
    }
    mt_printf("%s", szBadInput);
    mt_printf("%s", szPromptEnv);
  }
  delete a;
  return result;
}

void mnt_DisplayGreetingMain(void) { uart_HelpFunc(nullptr); }

void mnt_DisplayThreads(void) {
  ParArgs* a = new ParArgs{};
  a->argc = 1;
  mnt_ProcTrace(a);
  delete a;
}

int mnt_GetAIpLength(const char* text) {
  int n = 0;
  while (n < 3 && text != nullptr && text[n] != '\0' && text[n] != '.' && text[n] != ' ') ++n;
  return n;
}

void* mnt_malloc(size_t size) { return malloc(size); }

void mnt_free(void* pointer) { free(pointer); }
