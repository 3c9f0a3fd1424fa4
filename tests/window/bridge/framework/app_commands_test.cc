// The framework's own modules that need nothing of the window, through the bridge:
// application information, events, resources and images.
#include <gtest/gtest.h>

#include "window/bridge/bridge_fixture.h"

namespace hd::window {
namespace {

// Plays the page's side of the conversation: Call sends a command with its arguments and gives
// back the JSON reply, which is either an `ok` value or the refusal text that Refusal wraps.
// Events take another path, since the page leaves a Poll open and the bridge answers it once
// deliveries are queued. Images are named by the resource id their creation answered, until
// resources:close or a new document ends it. bridge_.forget_page() plays that change of document,
// so a test calls it last or builds its state again afterwards.
class AppCommandsTest : public BridgeFixture {};

TEST_F(AppCommandsTest, AnswersTheApplicationsOtherQueries) {
  EXPECT_EQ(Call("app:bundle_type"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(Call("app:register_listener", {{"event", "back-button"}, {"handler", 4}}),
            (nlohmann::json{{"ok", nullptr}}));
  // Removal names the listener by `channelId`, with the same number 4 that the registration passed
  // as `handler`.
  EXPECT_EQ(Call("app:remove_listener", {{"event", "back-button"}, {"channelId", 4}}),
            (nlohmann::json{{"ok", nullptr}}));
  // Leaving out `handler` refuses the call, and the refusal names both the argument and the
  // command.
  EXPECT_EQ(Call("app:register_listener", {{"event", "back-button"}}),
            Refusal("invalid args `handler` for command app:register_listener: missing or of the "
                    "wrong type"));
}

// Follows one set of listeners through four stages: a poll waiting for events, events waiting for
// a poll, one poll replacing another, and a change of document. Each stage relies on the listeners
// and polls the stage before it left.
TEST_F(AppCommandsTest, DeliversEventsToEveryListenerThroughTheStandingPoll) {
  nlohmann::json a = Call("event:listen", {{"event", "ping"}, {"handler", 11}});
  nlohmann::json b = Call("event:listen", {{"event", "ping"}, {"handler", 12}});
  // The listener for another event must stay out of the batch that `ping` produces below.
  Call("event:listen", {{"event", "other"}, {"handler", 13}});
  ASSERT_TRUE(a["ok"].is_number_integer() && b["ok"].is_number_integer());
  // The ids have to differ because event:unlisten picks a listener by its id, and two listeners
  // here share one event name.
  EXPECT_NE(a["ok"], b["ok"]);

  // With nothing queued the poll stays open. Its Answered object is shared, so the later emit
  // fills in the same object the test holds.
  std::shared_ptr<Answered> poll = Poll();
  EXPECT_TRUE(poll->answers.empty());
  EXPECT_EQ(Call("event:emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
            (nlohmann::json{{"ok", nullptr}}));
  // One emit gives one answer that holds both deliveries, in the order the listeners were added,
  // each with its own handler and listener id.
  ASSERT_EQ(poll->answers.size(), 1u);
  EXPECT_EQ(poll->answers.front(),
            (nlohmann::json{
                {"ok",
                 {{{"handler", 11},
                   {"event", {{"event", "ping"}, {"id", a["ok"]}, {"payload", {{"n", 1}}}}}},
                  {{"handler", 12},
                   {"event", {{"event", "ping"}, {"id", b["ok"]}, {"payload", {{"n", 1}}}}}}}}}));

  // Without a poll the deliveries wait; the shell's events go the same way.
  Call("event:unlisten", {{"event", "ping"}, {"eventId", b["ok"]}});
  // Only handler 11 still listens to `ping`, so this event and the one for `other` make a batch of
  // two, not three.
  bridge_.deliver_event("ping", {{"n", 2}});
  Call("event:emit_to", {{"event", "other"}});
  poll = Poll();
  ASSERT_EQ(poll->answers.size(), 1u);
  // The poll was answered as soon as it was sent, because the deliveries were already waiting.
  nlohmann::json batch = poll->answers.front()["ok"];
  ASSERT_EQ(batch.size(), 2u) << batch.dump();
  EXPECT_EQ(batch[0]["handler"], 11);
  EXPECT_EQ(batch[0]["event"]["payload"], (nlohmann::json{{"n", 2}}));
  EXPECT_EQ(batch[1]["handler"], 13);
  // The emit_to call gave no payload, and the listener sees null in its place.
  EXPECT_TRUE(batch[1]["event"]["payload"].is_null());

  // A second poll releases the first with nothing.
  std::shared_ptr<Answered> first = Poll();
  std::shared_ptr<Answered> second = Poll();
  ASSERT_EQ(first->answers.size(), 1u);
  EXPECT_EQ(first->answers.front(), (nlohmann::json{{"ok", nlohmann::json::array()}}));
  EXPECT_TRUE(second->answers.empty());

  // A new document: the poll is dropped and nothing of the old page is delivered.
  bridge_.forget_page();
  // The refusal of the dropped poll is looked for only after Drain has run.
  Drain();
  ASSERT_EQ(second->answers.size(), 1u);
  EXPECT_EQ(second->answers.front(), Refusal(kDroppedCall));
  bridge_.deliver_event("ping", {{"n", 3}});
  poll = Poll();
  // Neither `ping`, whose listener went with the old document, nor `wake`, which nobody listens
  // to, may answer the new poll, not even with an empty batch.
  Call("event:emit", {{"event", "wake"}});
  EXPECT_TRUE(poll->answers.empty());
}

// Events pile up without a poll until the queue is full, and then the oldest give way to the
// newest.
TEST_F(AppCommandsTest, KeepsOnlyTheNewestUndeliveredEvents) {
  Call("event:listen", {{"event", "tick"}, {"handler", 1}});
  // Five more events than the queue holds are sent, numbered from 0. Numbers 0 to 4 are pushed
  // out, so the batch runs from 5 to kMaxQueuedEvents + 4.
  for (int n = 0; n < static_cast<int>(kMaxQueuedEvents) + 5; ++n) {
    bridge_.deliver_event("tick", {{"n", n}});
  }
  std::shared_ptr<Answered> poll = Poll();
  ASSERT_EQ(poll->answers.size(), 1u);
  nlohmann::json batch = poll->answers.front()["ok"];
  ASSERT_EQ(batch.size(), kMaxQueuedEvents);
  EXPECT_EQ(batch.front()["event"]["payload"]["n"], 5);
  EXPECT_EQ(batch.back()["event"]["payload"]["n"], static_cast<int>(kMaxQueuedEvents) + 4);
}

TEST_F(AppCommandsTest, KeepsTheDocumentsImagesUntilClosed) {
  // Two pixels by one at four bytes each is exactly the eight numbers given.
  nlohmann::json made =
      Call("image:new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(made["ok"].is_number_unsigned()) << made.dump();
  nlohmann::json rid = made["ok"];
  EXPECT_EQ(Call("image:size", {{"rid", rid}}),
            (nlohmann::json{{"ok", {{"width", 2}, {"height", 1}}}}));
  EXPECT_EQ(Call("image:rgba", {{"rid", rid}}), (nlohmann::json{{"ok", {1, 2, 3, 4, 5, 6, 7, 8}}}));
  EXPECT_EQ(Call("resources:close", {{"rid", rid}}), (nlohmann::json{{"ok", nullptr}}));
  std::string gone = "The resource id " + rid.dump() + " is invalid.";
  // Closing an id twice is refused, with the same words that using a closed id gets.
  EXPECT_EQ(Call("resources:close", {{"rid", rid}}), Refusal(gone));
  EXPECT_EQ(Call("image:size", {{"rid", rid}}), Refusal(gone));

  // The braces make one-element arrays, holding a number above 255, a negative one and a string,
  // while the parentheses in the last case make a plain string. All four fail as a wrong type.
  for (nlohmann::json rgba :
       {nlohmann::json{256}, nlohmann::json{-1}, nlohmann::json{"1"}, nlohmann::json("AAAA")}) {
    EXPECT_EQ(Call("image:new", {{"rgba", rgba}, {"width", 1}, {"height", 1}}),
              Refusal("invalid args `rgba` for command image:new: missing or of the wrong type"));
  }
  // The next document starts with none of this one's images.
  rid = Call("image:new", {{"rgba", nlohmann::json::array()}, {"width", 0}, {"height", 0}})["ok"];
  bridge_.forget_page();
  EXPECT_EQ(Call("image:size", {{"rid", rid}}),
            Refusal("The resource id " + rid.dump() + " is invalid."));
}

// What the page's images hold between them is bounded, whether kept by id or made for an
// item's icon; what goes gives its pixels back at once.
TEST_F(AppCommandsTest, BoundsThePixelsADocumentsImagesHold) {
  constexpr int kSide = 2048;  // 16 MiB of pixels
  // The first factor is widened to 64 bits so that the whole product is computed in that width:
  // 2048 × 2048 × 4 = 16,777,216.
  const std::uint64_t each = std::uint64_t{kSide} * kSide * 4;
  nlohmann::json png = nlohmann::json::array();
  for (char byte : testing::png_file(std::vector<std::uint8_t>(each, 9), kSide, kSide)) {
    // A plain char may be signed, and a file byte such as 0x89 would then become -119 in the JSON,
    // which is no byte value. The cast keeps it at 137.
    png.push_back(static_cast<unsigned char>(byte));
  }
  std::vector<nlohmann::json> rids;
  // `held` already includes the image about to be made, so the loop ends with the bound filled
  // exactly: 256 MiB / 16 MiB = 16 images.
  for (std::uint64_t held = each; held <= kMaxDocumentPixelBytes; held += each) {
    nlohmann::json made = Call("image:from_bytes", {{"bytes", png}});
    ASSERT_TRUE(made["ok"].is_number_unsigned()) << made.dump();
    rids.push_back(made["ok"]);
  }
  EXPECT_EQ(rids.size(), 16u);
  const nlohmann::json refused = Refusal(
      "the page's images would hold more than the 256 MiB of pixels the launcher keeps "
      "for one page; close one first");
  EXPECT_EQ(Call("image:from_bytes", {{"bytes", png}}), refused);
  // With the bound filled exactly, even one pixel of four bytes is too much.
  EXPECT_EQ(Call("image:new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}), refused);
  nlohmann::json icon_item = {
      {"kind", "Icon"}, {"handler", 1}, {"options", {{"text", "Play"}, {"icon", png}}}};
  EXPECT_EQ(Call("menu:new", icon_item), refused);

  EXPECT_EQ(Call("resources:close", {{"rid", rids.back()}}), (nlohmann::json{{"ok", nullptr}}));
  // The item's icon takes the 16 MiB that closing one image gave back, which is why the next image
  // is refused again.
  nlohmann::json item = Call("menu:new", icon_item);
  ASSERT_TRUE(item["ok"].is_array()) << item.dump();
  EXPECT_EQ(Call("image:from_bytes", {{"bytes", png}}), refused);
  // The next document starts with nothing held.
  bridge_.forget_page();
  // `rids` still has 16 entries, though their images are gone, so this fills the whole bound once
  // more.
  for (std::size_t i = 0; i < rids.size(); ++i) {
    ASSERT_TRUE(Call("image:from_bytes", {{"bytes", png}})["ok"].is_number_unsigned()) << i;
  }
}

// An image's pixels reach the page as its array of numbers, in text made off the window's
// thread and a third longer than the pixels, so other calls are answered meanwhile; past
// 4 MiB one answer is refused.
TEST_F(AppCommandsTest, AnswersAnImagesPixelsOffTheWindowsThreadWithinABound) {
  // Makes an image through a PNG file and answers its id. Every byte is 9 except byte 5, the green
  // of the second pixel, so a shifted or reordered answer shows; the image needs at least two
  // pixels.
  auto image = [&](int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 9);
    pixels[5] = 200;
    nlohmann::json made =
        Call("image:from_bytes", {{"bytes", ByteArray(testing::png_file(pixels, width, height))}});
    EXPECT_TRUE(made["ok"].is_number_unsigned()) << made.dump();
    return made["ok"];
  };
  constexpr std::size_t kBound = 4 << 20;
  nlohmann::json largest = image(1024, 1024);
  // Sent raw so that the test can look before the answer arrives. At 1024 × 1024 × 4 = 4,194,304
  // bytes the image sits exactly on the bound and is still answered.
  std::shared_ptr<Answered> pixels = SendRaw(nlohmann::json{
      {"key", key_},
      {"command", "image:rgba"},
      {"args", {{"rid", largest}}}}.dump());
  EXPECT_TRUE(pixels->answers.empty()) << "the pixels' answer was made on the window's thread";
  std::shared_ptr<Answered> name = SendRaw(nlohmann::json{
      {"key", key_},
      {"command", "app:name"},
      {"args", nlohmann::json::object()}}.dump());
  ASSERT_EQ(name->answers.size(), 1u) << "another call waited for the pixels";
  EXPECT_EQ(name->answers.front(), (nlohmann::json{{"ok", app_.product_name}}));
  // Closed before its answer came: the answer still carries the pixels.
  EXPECT_EQ(Call("resources:close", {{"rid", largest}}), (nlohmann::json{{"ok", nullptr}}));
  ASSERT_TRUE(RunUntil([&] { return !pixels->answers.empty(); }));
  ASSERT_EQ(pixels->answers.size(), 1u);
  const nlohmann::json& numbers = pixels->answers.front()["ok"];
  ASSERT_EQ(numbers.size(), kBound);
  EXPECT_EQ(numbers[4], 9);
  EXPECT_EQ(numbers[5], 200);
  // Four characters for three bytes come to 5,592,404, with 32 more allowed for the rest. A list
  // of decimals would need at least two characters a byte, over 8 million.
  EXPECT_LE(pixels->texts.front().size(), kBound / 3 * 4 + 32);

  // One column too many makes 4,198,400 bytes, about 4.004 MiB. The text rounds up to 4.1, so it
  // never says that 4 MiB is more than 4 MiB.
  for (const auto& [width, height, size] :
       {std::tuple{1025, 1024, "4.1 MiB"}, std::tuple{1024, 1280, "5 MiB"},
        std::tuple{2048, 2048, "16 MiB"}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Call("image:rgba", {{"rid", image(width, height)}}),
              Refusal("the image's pixels are " + std::string(size) +
                      ", more than the 4 MiB one answer of the launcher carries"));
  }
}

TEST_F(AppCommandsTest, DecodesPngAndIcoFilesIntoTheirPixels) {
  using testing::bitmap_entry;
  using testing::png_entry;
  std::vector<std::uint8_t> small = testing::pattern_rgba(3, 2);
  std::vector<std::uint8_t> opaque = testing::pattern_rgba(3, 2, 7, 255);
  std::vector<std::uint8_t> large = testing::pattern_rgba(5, 4, 9, 120);
  // The two sizes, 3 × 2 and 5 × 4, tell which entry of an ICO was decoded. A PNG written without
  // alpha is expected back with the same colours and an alpha of 255.
  struct Case {
    const char* name;
    std::string file;
    int width, height;
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      {"PNG with alpha", testing::png_file(small, 3, 2), 3, 2, small},
      {"PNG without alpha", testing::png_file(small, 3, 2, false), 3, 2, opaque},
      {"ICO of one bitmap", testing::ico_file({bitmap_entry(small, 3, 2)}), 3, 2, small},
      {"ICO whose largest entry is a PNG",
       testing::ico_file({bitmap_entry(small, 3, 2), png_entry(large, 5, 4)}), 5, 4, large},
      {"ICO whose largest entry is a bitmap",
       testing::ico_file({png_entry(small, 3, 2), bitmap_entry(large, 5, 4)}), 5, 4, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json from_bytes = Call("image:from_bytes", {{"bytes", ByteArray(c.file)}});
    // The file name has no extension, so the format has to be found from the content. Each case
    // overwrites the file of the one before.
    testing::write_text(home_ / "image", c.file);
    nlohmann::json from_path = Call("image:from_path", {{"path", (home_ / "image").string()}});
    for (const nlohmann::json& made : {from_bytes, from_path}) {
      ASSERT_TRUE(made["ok"].is_number_unsigned()) << made.dump();
      EXPECT_EQ(Call("image:size", {{"rid", made["ok"]}}),
                (nlohmann::json{{"ok", {{"width", c.width}, {"height", c.height}}}}));
      EXPECT_EQ(Call("image:rgba", {{"rid", made["ok"]}}), (nlohmann::json{{"ok", c.rgba}}));
    }
  }
}

TEST_F(AppCommandsTest, RefusesWhatIsNoImageAndStopsAtTheSizeOfAHugeOne) {
  std::string png = testing::png_file(testing::pattern_rgba(64, 64), 64, 64);
  std::string damaged = png;
  // The first 40 bytes, with the signature and the header's size, stay whole, as do the last 12,
  // the length of a PNG's end chunk. The damage therefore lies between them.
  for (std::size_t at = 40; at < damaged.size() - 12; ++at) damaged[at] = '\x5a';
  // A bitmap entry whose header claims 30000 × 30000 pixels.
  testing::IcoEntry huge_bitmap = testing::bitmap_entry(testing::pattern_rgba(1, 1), 1, 1);
  // Width and height are little-endian: 0x7530 is 30000 and 0xEA60 is 60000. An icon's bitmap
  // header counts the height twice, for colours and mask, so 60000 stands for 30000 rows. The
  // explicit length keeps the zero bytes.
  huge_bitmap.data.replace(4, 8, std::string("\x30\x75\0\0\x60\xea\0\0", 8));
  std::string past_end =
      testing::ico_file({testing::bitmap_entry(testing::pattern_rgba(2, 2), 2, 2)});
  // The directory still states the entry's full length, which now reaches ten bytes past the end.
  past_end.resize(past_end.size() - 10);
  const std::string decode = "could not decode the image: ";
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // a prefix when it ends in ": "
  } cases[] = {
      {"nothing", "", decode + "it is not a PNG or ICO image"},
      {"a GIF", "GIF89a\x01\x00\x01\x00", decode + "it is not a PNG or ICO image"},
      {"a PNG cut short", png.substr(0, png.size() / 2),
       decode + "it ends before its last row of pixels"},
      {"a PNG with damaged pixels", damaged, decode},
      {"a PNG of 20000 × 20000 pixels", testing::png_header_claiming(20000, 20000),
       decode + "it is 20000 × 20000 pixels, more than the 16777216 the launcher takes"},
      {"a PNG just past the bound", testing::png_header_claiming(4097, 4096),
       decode + "it is 4097 × 4096 pixels, more than the 16777216 the launcher takes"},
      {"an ICO of 30000 × 30000 pixels", testing::ico_file({huge_bitmap}),
       decode + "it is 30000 × 30000 pixels, more than the 16777216 the launcher takes"},
      {"an ICO cut short", past_end, decode + "its ICO directory points past the end of the file"},
      {"an ICO of no entries", std::string("\0\0\1\0\0\0", 6),
       decode + "its ICO directory lists no image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json answer = Call("image:from_bytes", {{"bytes", ByteArray(c.bytes)}});
    ASSERT_TRUE(answer["err"].is_string()) << answer.dump();
    std::string refusal = answer["err"];
    // Only the damaged PNG has an open ending: some reason must follow the prefix, but its wording
    // is not fixed.
    if (c.refusal.ends_with(": ")) {
      EXPECT_TRUE(refusal.starts_with(c.refusal) && refusal.size() > c.refusal.size()) << refusal;
    } else {
      EXPECT_EQ(refusal, c.refusal);
    }
  }
  // An image at the bound itself gets past the size check, to fail on its missing pixels.
  nlohmann::json bound =
      Call("image:from_bytes", {{"bytes", ByteArray(testing::png_header_claiming(4096, 4096))}});
  ASSERT_TRUE(bound.contains("err")) << bound.dump().substr(0, 300);
  EXPECT_EQ(bound["err"].get<std::string>().find("more than"), std::string::npos) << bound.dump();

  testing::write_text(home_ / "notes.txt", "not an image");
  std::filesystem::create_directories(home_ / "folder");
  { std::ofstream big(home_ / "big.png"); }
  // Growing the file by its size alone puts it one byte past the 67,108,864 allowed, without
  // writing that much data.
  std::filesystem::resize_file(home_ / "big.png", (64 << 20) + 1);
  std::string notes = (home_ / "notes.txt").string(), missing = (home_ / "missing.png").string(),
              folder = (home_ / "folder").string(), big = (home_ / "big.png").string();
  // The refusals tell a file that could not be read from one that was read but not decoded, and
  // both name the path.
  struct PathCase {
    nlohmann::json args;
    std::string refusal;
  } path_cases[] = {
      {{{"path", notes}}, "could not decode the image " + notes + ": it is not a PNG or ICO image"},
      {{{"path", missing}},
       "could not read the image " + missing + ": No such file or directory (os error 2)"},
      {{{"path", folder}}, "could not read the image " + folder + ": Is a directory (os error 21)"},
      {{{"path", big}},
       "could not read the image " + big + ": " + big + " is larger than 67108864 bytes"},
      {{{"path", 7}},
       "invalid args `path` for command image:from_path: missing or of the wrong type"},
  };
  for (const PathCase& c : path_cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(Call("image:from_path", c.args), Refusal(c.refusal));
  }
  for (nlohmann::json bytes :
       {nlohmann::json("AAAA"), nlohmann::json{1, 256}, nlohmann::json{-1}}) {
    EXPECT_EQ(Call("image:from_bytes", {{"bytes", bytes}}),
              Refusal("invalid args `bytes` for command image:from_bytes: missing or of the wrong "
                      "type"));
  }
}

}  // namespace
}  // namespace hd::window
