// The board's shell commands: file commands under the root, network and kernel commands
// recorded, anything else refused.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "host/host_eth.h"
#include "host/host_shell.h"
#include "host/host_sys.h"
#include "tests/support/test_root.h"

namespace {
int exit_code(int status) { return WEXITSTATUS(status); }
bool exists(const char* board_path) {
  struct stat st;
  return host_stat(board_path, &st) == 0;
}
}  // namespace

TEST(HostShell, FileCommandsWorkUnderTheRoot) {
  test_root();
  test_write("/mnt/nand1/ppt/1/10.ppt", "ten");
  test_write("/mnt/nand1/ppt/1/11.ppt", "eleven");
  host_mkdir("/mnt/nand1/msg/1", 0775);

  EXPECT_EQ(host_system("cp /mnt/nand1/ppt/1/*.* /mnt/nand1/msg/1"), 0);
  EXPECT_EQ(test_read("/mnt/nand1/msg/1/11.ppt"), "eleven");
  EXPECT_EQ(host_system("cp /mnt/nand1/msg/1/10.ppt /mnt/nand1/msg/1/250.ppt"), 0);
  EXPECT_EQ(test_read("/mnt/nand1/msg/1/250.ppt"), "ten");

  EXPECT_EQ(host_system("mkdir -p /home/a/b/c && echo hello > /home/a/b/c/f.txt"), 0);
  EXPECT_EQ(test_read("/home/a/b/c/f.txt"), "hello\n");
  EXPECT_EQ(host_system("echo more >> /home/a/b/c/f.txt; mv /home/a/b/c/f.txt /home/g.txt"), 0);
  EXPECT_EQ(test_read("/home/g.txt"), "hello\nmore\n");
  EXPECT_EQ(host_system("rm -rf /home/a"), 0);
  EXPECT_FALSE(exists("/home/a"));
  EXPECT_EQ(exit_code(host_system("rm /home/missing")), 1);
  EXPECT_EQ(host_system("rm -f /home/missing"), 0);

  // A path that climbs out stays inside the root.
  EXPECT_EQ(host_system("echo x > /../../../outside.txt"), 0);
  EXPECT_EQ(test_read("/outside.txt"), "x\n");

  // Listing commands write where they are redirected.
  EXPECT_EQ(host_system("mount > /tmp/mount.tbl"), 0);
  EXPECT_NE(test_read("/tmp/mount.tbl").find("/dev/mtdblock6 on /mnt/nand22 type yaffs2"), std::string::npos);
  EXPECT_EQ(host_system("df -k >> /home/df.txt"), 0);
  EXPECT_NE(test_read("/home/df.txt").find("/mnt/nand21"), std::string::npos);
}

TEST(HostShell, NetworkAndKernelCommandsAreOnlyRecorded) {
  test_root();
  const char* cmds[] = {
      "/sbin/ifconfig wan0 10.1.1.3 netmask 255.255.255.0 broadcast 10.1.1.255 up",
      "route add default gw 192.168.1.1",
      "ping -c 3 192.168.1.1",
      "echo 32 > /proc/sys/kernel/msgmni",
  };
  for (const char* c : cmds) EXPECT_EQ(host_system(c), 0) << c;
  std::string log = test_read("/host/commands.log");
  for (const char* c : {"ifconfig wan0 10.1.1.3", "route add default", "ping -c 3", "echo 32 > /proc/sys/kernel/msgmni"})
    EXPECT_NE(log.find(c), std::string::npos) << c;
  // Nothing was written in the kernel's place.
  EXPECT_FALSE(exists("/proc/sys/kernel/msgmni"));

  // Kernel settings and the Ethernet driver's requests are recorded the same way.
  const int tos_name[] = {3, 5, 37};
  const int tos = 184;
  EXPECT_EQ(host_sysctl_write(tos_name, 3, &tos, sizeof tos), 0);
  char vlan[20] = "eth0";
  const uint32_t tag = 0xA064;
  memcpy(vlan + 16, &tag, 4);
  EXPECT_EQ(host_eth_ioctl(HOST_ETH_VLAN_SET, vlan, sizeof vlan), 0);
  EXPECT_EQ(host_eth_vlan("eth0"), 0xA064);
  EXPECT_EQ(host_eth_ioctl(HOST_ETH_VLAN_RESET, vlan, 16), 0);
  EXPECT_EQ(host_eth_vlan("eth0"), -1);
  char bad[20] = "eth9";
  EXPECT_EQ(host_eth_ioctl(HOST_ETH_VLAN_SET, bad, sizeof bad), -1);
  log = test_read("/host/commands.log");
  EXPECT_NE(log.find("sysctl {3,5,37} = 184"), std::string::npos);
  EXPECT_NE(log.find("vlan tag eth0 0xa064"), std::string::npos);
}

// The stick is in while its flag file exists; mounted, "/mnt/usb" is its folder, and
// what was written there stays on the stick after umount, out of the board's sight.
TEST(HostShell, TheStickMountsOnlyWhenInsertedAndHoldsItsOwnFiles) {
  test_root();
  EXPECT_NE(host_system("mount -t vfat /dev/sda1 /mnt/usb"), 0);  // no stick
  test_write("/dev/sda1", "");  // a device node alone is no stick
  EXPECT_NE(host_system("mount -t vfat /dev/sda1 /mnt/usb"), 0);
  test_write("/host/usb.inserted", "");
  EXPECT_EQ(host_system("mount -t vfat /dev/sda /mnt/usb"), 0);
  // The stick's other name finds it in place (the board tries both); another device
  // there is busy.
  EXPECT_EQ(host_system("mount -t vfat /dev/sda1 /mnt/usb"), 0);
  test_write("/dev/mmcblk0", "");
  EXPECT_NE(host_system("mount -t vfat /dev/mmcblk0 /mnt/usb"), 0);
  EXPECT_NE(test_read("/proc/mounts").find("/dev/sda /mnt/usb vfat"), std::string::npos);
  EXPECT_EQ(test_read("/proc/mounts").find("/dev/sda1"), std::string::npos);
  EXPECT_EQ(test_read("/proc/mounts").find("mmcblk0"), std::string::npos);

  test_write("/mnt/usb/201/a.wav", "wave");  // through the mapping: onto the stick
  EXPECT_EQ(host_system("mkdir -p /mnt/usb/305 && cp /mnt/usb/201/a.wav /mnt/usb/305/b.wav"), 0);
  EXPECT_EQ(test_read("/host/usbstick/201/a.wav"), "wave");
  EXPECT_EQ(test_read("/host/usbstick/305/b.wav"), "wave");

  EXPECT_EQ(host_system("umount /mnt/usb"), 0);
  EXPECT_EQ(test_read("/proc/mounts").find("/mnt/usb"), std::string::npos);
  EXPECT_EQ(test_read("/mnt/usb/201/a.wav"), "");  // the board's own empty folder again
  EXPECT_EQ(test_read("/host/usbstick/201/a.wav"), "wave");
  EXPECT_NE(host_system("umount /mnt/usb"), 0);
  std::remove(test_path("/host/usb.inserted").c_str());
}

TEST(HostShell, AnythingElseIsRefused) {
  test_root();
  for (const char* c : {"sh -c 'id'", "bash", "/bin/sh", "python3 -c 1", "wget http://x", "nc -l 1", "'unterminated"}) {
    int rc = host_system(c);
    EXPECT_NE(rc, 0) << c;
  }
  EXPECT_EQ(exit_code(host_system("telnetd")), 127);
  EXPECT_EQ(host_system(nullptr), 1);
}

namespace {

struct SmallStackRun {
  const char* command;
  int status;
};

void* run_small(void* arg) {
  auto* r = static_cast<SmallStackRun*>(arg);
  r->status = host_system(r->command);
  return nullptr;
}

// The command's status, run from a thread with the smallest stack that calls the shell on
// the board (the maintenance task's 32 KB).
int from_small_stack(const char* command) {
  SmallStackRun r{command, -1};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 32 * 1024);
  pthread_t t;
  if (pthread_create(&t, &attr, run_small, &r) != 0) {
    ADD_FAILURE() << "no thread";
    return -1;
  }
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
  return r.status;
}

}  // namespace

TEST(HostShell, EveryCommandRunsFromTheSmallestStackThatCallsIt) {
  test_root();
  test_write("/home/src.txt", "source");
  std::string deep = "/home/d";
  for (int i = 0; i < 60; ++i) deep += "/level" + std::to_string(i);
  const std::string mk = "mkdir -p " + deep;
  const std::string cp_deep = "cp /home/src.txt " + deep + "/new.txt";
  struct Case {
    const char* command;
    int status;
  } cases[] = {
      {"cp /home/nonexist /home/x", 1 << 8},  // a source that is not there: refused, no crash
      {"cp /home/src.txt /home/new.txt", 0},  // to a name that does not exist yet
      {mk.c_str(), 0},
      {cp_deep.c_str(), 0},
      {"cp -r /home/d /home/copy", 0},
      {"mv /home/new.txt /home/moved.txt", 0},
      {"touch /home/a/b/c/none.txt", 1 << 8},
      {"touch /home/touched.txt", 0},
      {"chmod 644 /home/touched.txt", 0},
      {"ls -l /home > /home/ls.txt", 0},
      {"cat /home/src.txt > /home/cat.txt", 0},
      {"echo hi >> /home/echo.txt", 0},
      {"df -k > /home/df.txt", 0},
      {"mount > /home/mount.txt", 0},
      {"sync", 0},
      {"ifconfig wan0 down", 0},
      {"rmdir /home/d", 1 << 8},
      {"rm -rf /home/d /home/copy", 0},
      {"mkdir /home/e && rmdir /home/e", 0},
      {"telnetd", 127 << 8},
  };
  for (const Case& c : cases) EXPECT_EQ(from_small_stack(c.command), c.status) << c.command;
  EXPECT_EQ(test_read("/home/moved.txt"), "source");
  EXPECT_EQ(test_read("/home/cat.txt"), "source");
  EXPECT_FALSE(exists("/home/d"));
  EXPECT_FALSE(exists("/home/x"));
}
