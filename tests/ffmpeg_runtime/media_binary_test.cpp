/*
 * Lays out small files in a temporary home and checks which one find_media_binary picks. Resource
 * folders and the developer folder both come before the PATH entries, and a name ending in the
 * build target is preferred to the plain one. A search carries its folders and PATH text as data,
 * so the tests leave the process environment alone; only the current folder is changed, for one
 * lookup.
 */
#include "ffmpeg_runtime/media_binary.h"

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::ffmpeg_runtime {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is closed and on disk when this returns. It gets no
// execute permission, and the tests still expect it to be found.
void media_binary_touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
}

// A search over folders of a temporary home only: nothing of the machine leaks in.
struct MediaBinaryPlaces {
  // Has to stay first: the folders below are initialised from its root.
  testing::TempHome home;
  fs::path resources = home.root() / "resources";
  fs::path developer = home.root() / "checkout";
  fs::path bin_a = home.root() / "bin-a";
  fs::path bin_b = home.root() / "bin-b";

  // Without resources the folder list stays empty, the same state that current_media_binary_search
  // gives for a null handle.
  MediaBinarySearch search(bool with_resources) const {
    MediaBinarySearch search;
    if (with_resources) search.resource_folders = {resources};
    search.developer_folder = developer;
    search.path_variable = bin_a.string() + ":" + bin_b.string();
    return search;
  }
};

TEST(MediaBinaryLookup, CarriedCopyWinsOnlyWithAnApplicationHandle) {
  MediaBinaryPlaces places;
  const std::string carried_name = "ffmpeg-" + std::string(kMediaBinaryTarget);
  media_binary_touch(places.resources / "binaries" / carried_name);
  media_binary_touch(places.resources / "ffmpeg");
  media_binary_touch(places.bin_b / "ffmpeg");

  auto carried = find_media_binary(places.search(true), "ffmpeg");
  ASSERT_TRUE(carried) << carried.error();
  EXPECT_EQ(*carried, places.resources / "binaries" / carried_name);

  // The resource copies still exist but are not searched. bin_a was never created, so the lookup
  // also has to pass over a missing PATH folder.
  auto on_path = find_media_binary(places.search(false), "ffmpeg");
  ASSERT_TRUE(on_path) << on_path.error();
  EXPECT_EQ(*on_path, places.bin_b / "ffmpeg");
  EXPECT_TRUE(current_media_binary_search(nullptr).resource_folders.empty());

  // The developer's checkout comes before PATH, with the same four names.
  media_binary_touch(places.developer / "binaries" / "ffmpeg");
  EXPECT_EQ(find_media_binary(places.search(false), "ffmpeg").value(), places.developer / "binaries" / "ffmpeg");
}

TEST(MediaBinaryLookup, PathEntriesInOrderSkippingFoldersAndEmptyEntriesMeanTheCurrentFolder) {
  MediaBinaryPlaces places;
  fs::create_directories(places.bin_a / "ffmpeg");  // a folder of that name is no program
  media_binary_touch(places.bin_b / "ffmpeg");
  EXPECT_EQ(find_media_binary(places.search(false), "ffmpeg").value(), places.bin_b / "ffmpeg");

  const fs::path work = places.home.root() / "work";
  media_binary_touch(work / "ffmpeg");
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  MediaBinarySearch search = places.search(false);
  // The empty entry between the two colons stands before bin_b, which also holds an ffmpeg, so
  // finding the one in work proves its place in the order.
  search.path_variable = places.bin_a.string() + "::" + places.bin_b.string();
  auto found = find_media_binary(search, "ffmpeg");
  // Restored before the assertion, because a failing ASSERT returns at once and would leave later
  // tests in the temporary folder.
  fs::current_path(previous);
  ASSERT_TRUE(found) << found.error();
  // Absolute, so running it from the package folder still starts this file.
  EXPECT_EQ(*found, work / "ffmpeg");
}

TEST(MediaBinaryLookup, NothingFoundNamesTheProgramAndEachCallSearchesAfresh) {
  MediaBinaryPlaces places;
  MediaBinarySearch search = places.search(true);
  // No PATH value at all, which must end in the same kind of error as a PATH without a match.
  search.path_variable.reset();
  auto missing = find_media_binary(search, "ffprobe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "ffprobe binary is not bundled for " + std::string(kMediaBinaryTarget) + " and was not found in PATH");

  // Misses first and succeeds once the file exists, so a remembered miss would fail the last
  // check.
  EXPECT_FALSE(find_media_binary(places.search(false), "ffprobe"));
  media_binary_touch(places.bin_a / "ffprobe");
  EXPECT_EQ(find_media_binary(places.search(false), "ffprobe").value(), places.bin_a / "ffprobe");
}

// Carried copies and the lookup's text name the Linux triple of the machine the program
// was built for, the processor as the kernel reports it.
TEST(MediaBinaryLookup, TargetIsTheLinuxTripleOfThisBuild) {
  utsname machine{};
  ASSERT_EQ(::uname(&machine), 0);
  EXPECT_EQ(kMediaBinaryTarget, std::string(machine.machine) + "-unknown-linux-gnu");

  MediaBinaryPlaces places;
  // Both names lie directly in the developer folder, without "binaries", and the one with the
  // target wins.
  media_binary_touch(places.developer / ("ffprobe-" + std::string(machine.machine) + "-unknown-linux-gnu"));
  media_binary_touch(places.developer / "ffprobe");
  EXPECT_EQ(find_media_binary(places.search(false), "ffprobe").value().filename(),
            "ffprobe-" + std::string(machine.machine) + "-unknown-linux-gnu");
}

}  // namespace
}  // namespace vantor::ffmpeg_runtime
