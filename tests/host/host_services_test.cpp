/*
 * Exercises the ring of recent breadcrumbs, the fatal exit and the hooks that tie both to lower
 * layers. A breadcrumb is printed to standard error and kept, so the tests capture that stream and
 * then read the ring back by index, oldest first. Ring and hooks are state of the whole process.
 * Tests that end in Die therefore run their body in a child process.
 */
#include "host/host_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "base/die.h"
#include "host/host_report.h"
#include "runtime/service_hooks.h"

namespace {

TEST(Breadcrumbs, PrintedWithTheirTimeAndKeptInARing) {
  testing::internal::CaptureStderr();
  host_report_breadcrumb("ROM %s loaded (%d bytes)", "game.sfc", 524288);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[host \+0\.0\d\ds\] ROM game\.sfc loaded \(524288 bytes\)\n)")))
      << err;

  std::string long_text(300, 'x');
  testing::internal::CaptureStderr();
  // Together with the one above, 201 breadcrumbs go in. The newest is 199 and the oldest left is
  // 40, so the ring holds 160. The 300 characters also overrun the text limit and are cut to it.
  for (int i = 0; i < 200; ++i) host_report_breadcrumb("%d %s", i, long_text.c_str());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(host_report_breadcrumb_count(), kHostBreadcrumbRing);
  char text[kHostBreadcrumbTextMax + 1];
  ASSERT_TRUE(host_report_breadcrumb_get(0, nullptr, text));
  EXPECT_EQ(strncmp(text, "40 xxx", 6), 0) << "oldest held is the 41st of the 200";
  EXPECT_EQ(strlen(text), kHostBreadcrumbTextMax);
  ASSERT_TRUE(host_report_breadcrumb_get(kHostBreadcrumbRing - 1, nullptr, text));
  EXPECT_EQ(strncmp(text, "199 ", 4), 0);
  EXPECT_FALSE(host_report_breadcrumb_get(kHostBreadcrumbRing, nullptr, text));
}

TEST(Breadcrumbs, AnyThreadMayLeaveThem) {
  testing::internal::CaptureStderr();
  std::thread a([] {
    for (int i = 0; i < 50; ++i) host_report_breadcrumb("a%d", i);
  });
  std::thread b([] {
    for (int i = 0; i < 50; ++i) host_report_breadcrumb("b%d", i);
  });
  a.join();
  b.join();
  testing::internal::GetCapturedStderr();
  // Exact only if the ring starts empty, so this test needs a process of its own: after the test
  // above, the ring would still be full.
  EXPECT_EQ(host_report_breadcrumb_count(), 100u);
}

TEST(Die, RecordsShowsPrintsAndExits) {
  EXPECT_EXIT(
      {
        host_services_install();
        die_set_dialog_hook([](const char* message) {
          // Printing the reason from inside the dialog hook proves it was recorded before the
          // dialog came up.
          fprintf(stderr, "dialog:%s reason:%s\n", message, host_report_fatal_reason());
        });
        Die("no ROM");
      },
      testing::ExitedWithCode(1), "dialog:no ROM reason:no ROM\nError: no ROM\n");
}

TEST(Die, WithoutHooksOnlyPrintsAndExits) {
  EXPECT_EXIT(
      {
        die_set_report_hook(nullptr);
        die_set_dialog_hook(nullptr);
        Die("no ROM");
      },
      testing::ExitedWithCode(1), "^Error: no ROM\n$");
}

TEST(MachineBreadcrumbs, GoIntoTheReportOnceInstalled) {
  testing::internal::CaptureStderr();
  rtl_breadcrumb("savestate %s", "early");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate early\n") << "no hook: plain standard error";
  const size_t before = host_report_breadcrumb_count();
  host_services_install();
  testing::internal::CaptureStderr();
  rtl_breadcrumb("savestate %s", "late");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[host \+\d+\.\d{3}s\] savestate late\n)"))) << err;
  // A full ring drops its oldest entry, so its count cannot grow.
  ASSERT_EQ(host_report_breadcrumb_count(), std::min(before + 1, kHostBreadcrumbRing));
  char text[kHostBreadcrumbTextMax + 1];
  ASSERT_TRUE(host_report_breadcrumb_get(host_report_breadcrumb_count() - 1, nullptr, text));
  EXPECT_STREQ(text, "savestate late");
  rtl_set_breadcrumb_hook(nullptr);
}

}  // namespace
