// The download manager's pure rules: target names from a suggested name and
// a one-time rename and suffix, the GUID form, a mission's rate and texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "automation/functions/settings.h"
#include "automation/units/downloader.h"

namespace {

using automation::download_name;
using automation::DownloadMission;
using automation::MissionState;

TEST(DownloadName, FromTheSuggestedNameRenameAndSuffix) {
  struct Case {
    const char* suggested;
    std::optional<std::string> rename;
    std::optional<std::string> suffix;
    const char* expected;
  };
  const Case cases[] = {
      {"report.pdf", std::nullopt, std::nullopt, "report.pdf"},
      {"report.pdf", "summary", std::nullopt, "summary.pdf"},
      {"report.pdf", "summary.pdf", std::nullopt, "summary.pdf"},
      {"report.pdf", "notes.old", std::nullopt, "notes.old.pdf"},
      // Extensions compare with their letter case.
      {"report.pdf", "summary.PDF", std::nullopt, "summary.PDF.pdf"},
      {"report", "summary", std::nullopt, "summary"},
      {"report.pdf", "summary", "txt", "summary.txt"},
      {"report.pdf", "summary", "", "summary"},
      {"report.pdf", std::nullopt, "txt", "report.txt"},
      {"report.pdf", "", "txt", "report.txt"},
      {"report.pdf", std::nullopt, "", "report"},
      {"archive.tar.gz", std::nullopt, "zip", "archive.tar.zip"},
      {"report", std::nullopt, "txt", "report.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested + std::string(" / ") + c.rename.value_or("None") + " / " +
                 c.suffix.value_or("None"));
    EXPECT_EQ(download_name(c.suggested, c.rename, c.suffix), c.expected);
  }
}

TEST(DownloadGuid, OnlyTheGuidFormPasses) {
  EXPECT_TRUE(automation::is_guid("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
  EXPECT_TRUE(automation::is_guid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
  for (const char* bad :
       {"", "../x", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", "0a1b2c3d/4e5f-4a6b-8c7d-9e0f1a2b3c4d",
        "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c.."}) {
    EXPECT_FALSE(automation::is_guid(bad)) << bad;
  }
}

TEST(DownloadRate, TextsAsTheDynamicLanguageWritesThem) {
  EXPECT_EQ(automation::rate_text(std::nullopt), "None");
  EXPECT_EQ(automation::rate_text(100.0), "100.0");
  EXPECT_EQ(automation::rate_text(12.5), "12.5");
  EXPECT_EQ(automation::rate_text(33.33), "33.33");
  EXPECT_EQ(automation::to_string(MissionState::running), "running");
  EXPECT_EQ(automation::to_string(MissionState::completed), "completed");
  EXPECT_EQ(automation::to_string(MissionState::canceled), "canceled");
  EXPECT_EQ(automation::to_string(MissionState::skipped), "skipped");
}

// A mission whose manager is gone: its cancel does nothing.
TEST(DownloadMissionAlone, ANewMissionAndItsWaitWithoutAManager) {
  automation::Settings::set_language("en");
  DownloadMission mission({}, "T1", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "/out", "",
                          "http://x/f", "/tmp", false);
  EXPECT_EQ(mission.state(), MissionState::running);
  EXPECT_EQ(mission.received_bytes(), 0);
  EXPECT_EQ(mission.total_bytes(), std::nullopt);
  EXPECT_EQ(mission.final_path(), std::nullopt);
  EXPECT_EQ(mission.from_tab(), std::nullopt);
  EXPECT_FALSE(mission.is_done());
  EXPECT_EQ(mission.rate(), std::nullopt);
  const std::string text = mission.to_string();
  EXPECT_EQ(text.rfind("<DownloadMission ", 0), 0u);
  EXPECT_TRUE(text.ends_with(" None>")) << text;

  mission.cancel();
  EXPECT_EQ(mission.state(), MissionState::running);
  // A limit of zero writes no progress; the empty name shows as unknown.
  testing::internal::CaptureStdout();
  EXPECT_EQ(mission.wait(true, 0), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "url: http://x/f\nFile Name: Unknown\nFolder Path: /out\n\n");
  EXPECT_EQ(mission.state(), MissionState::running);
}

}  // namespace
