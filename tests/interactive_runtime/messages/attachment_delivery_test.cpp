/*
 * Pins how attachments reach a model: as a base64 payload when protocol, model, kind, mime type
 * and size allow it, otherwise as Chinese text notes saying where the file is. The tests climb
 * from the capability check and field readers through single payloads and notes to
 * deliver_current_message_attachments and append_runtime_tool_media_attachments, which combine
 * them. Payload results have two levels: the outer one fails on an unreadable file, the inner
 * optional is empty when nothing is to be sent. The file tests share a fixture that grows a small
 * generated PNG to an exact size, so limits are probed to the byte.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "interactive_runtime/messages/attachment_delivery.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime {
namespace {

namespace fs = std::filesystem;

// ---- A real PNG, made here ------------------------------------------------------------

std::uint32_t png_crc32(std::string_view bytes) {
  // Starts from all ones and is inverted again on return, as the CRC-32 used by PNG demands; with
  // other start or end values a strict reader would reject the chunks.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // Works from the low bit up. The mask 0u - (crc & 1u) is all ones when the bit shifted out is
    // 1 and zero when it is 0, so the polynomial is mixed in without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

void put_be32(std::string& out, std::uint32_t value) {
  // Most significant byte first, the order PNG uses for its integers: 13 comes out as 00 00 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_png_chunk(std::string& out, std::string_view type, std::string_view data) {
  // The length counts the data alone, while the checksum below covers type and data together,
  // which is why the two are joined in one string first. An empty chunk such as IEND still takes
  // 12 bytes.
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type);
  typed += data;
  out += typed;
  put_be32(out, png_crc32(typed));
}

// A width x height red RGB image, its pixel data in one stored (uncompressed) deflate
// block, so any PNG reader accepts it.
std::string make_red_png(std::uint32_t width, std::uint32_t height) {
  // Each row is one filter byte followed by three bytes per pixel, so a 4 x 3 image gives 3 * (1 +
  // 4 * 3) = 39 bytes.
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter type none
    // The explicit length 3 is needed because the pixel contains zero bytes; built from the bare
    // literal, the string would stop after \xFF.
    for (std::uint32_t x = 0; x < width; ++x) raw += std::string("\xFF\x00\x00", 3);
  }
  // Adler-32 over the uncompressed rows, which closes the zlib stream. The sum a starts at 1 and b
  // adds up the successive values of a, both modulo 65521.
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  std::string zlib("\x78\x01", 2);
  zlib.push_back('\x01');  // final stored block
  // A stored block carries a 16-bit length, so height * (1 + 3 * width) must stay within 65535. A
  // larger image would wrap here and the block would no longer match its data.
  const auto length = static_cast<std::uint16_t>(raw.size());
  // Length and its complement go low byte first, unlike the big-endian PNG fields. For 39 bytes
  // the four bytes are 27 00 D8 FF, and a decoder checks that the second pair inverts the first.
  zlib.push_back(static_cast<char>(length & 0xFF));
  zlib.push_back(static_cast<char>(length >> 8));
  zlib.push_back(static_cast<char>(~length & 0xFF));
  zlib.push_back(static_cast<char>((~length >> 8) & 0xFF));
  zlib += raw;
  // The checksum goes back to big-endian, with b in the upper half.
  put_be32(zlib, (b << 16) | a);

  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace

  // The eight signature bytes must come first, then IHDR, IDAT and IEND in this order.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_png_chunk(png, "IHDR", header);
  put_png_chunk(png, "IDAT", zlib);
  put_png_chunk(png, "IEND", "");
  return png;
}

// Gives each test its own home directory and the same small PNG. The writers return the path to
// put into an attachment, and the sizes they are given decide whether a limit is met.
class AttachmentFiles : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.root() / "files"; }

  // The PNG at the start of a file grown (sparsely) to exactly `size` bytes.
  fs::path write_png_of_size(const std::string& name, std::uint64_t size) {
    // `size` must be at least png_.size(), since ftruncate also shortens: a smaller value would
    // cut the image off. Passing png_.size() itself leaves the PNG as it was written.
    fs::create_directories(dir());
    const fs::path path = dir() / name;
    // The temporary stream is destroyed at the end of this statement, so its bytes are flushed
    // before the file is resized. A stream kept open could write them later.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << png_;
    grow_sparse(path, size);
    return path;
  }

  fs::path write_sparse(const std::string& name, std::uint64_t size) {
    fs::create_directories(dir());
    const fs::path path = dir() / name;
    // Creates the file, or empties an old one, because grow_sparse opens without O_CREAT and needs
    // it to exist. The content is all zeros, which suffices where the type is taken from the
    // mimeType field.
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    grow_sparse(path, size);
    return path;
  }

  static void grow_sparse(const fs::path& path, std::uint64_t size) {
    // Returns void because the ASSERT macros leave the function with a plain return. A failure
    // here ends this helper but not the calling writer, which still returns its path.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Bytes added by ftruncate read as zero and need not take disk space, so files of 8 and 20 MiB
    // cost little to make.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }

  // 107 bytes: 8 for the signature, 25 for IHDR, 62 for IDAT and 12 for IEND.
  const std::string png_ = make_red_png(4, 3);
  testing::TempHome home_;
};

// The name is red.png whatever the path is. Tests with several images override it when they must
// tell the notes apart.
Json direct_image(const fs::path& path) {
  return Json{{"name", "red.png"},
              {"kind", "image"},
              {"mimeType", "image/png"},
              {"deliveryMode", "direct-input"},
              {"absolutePath", path.string()}};
}

// ---- Capability table -----------------------------------------------------------------

TEST(AttachmentCapability, FollowsProtocolModelKindAndMimeTable) {
  // One row per decision, so a new model family or mime type can be added without new test code.
  struct Case {
    std::string_view protocol, model, kind, mime;
    bool supported;
  };
  for (const auto& c : {
           // The rows pin that case is ignored in model and mime type but not in the protocol:
           // GPT-4o-mini with image/PNG passes while OpenAI fails. A blank model is refused even
           // where the protocol takes any name, as the two Gemini rows with "anything" and ""
           // show. Kind counts as well as mime type: Anthropic refuses a video labelled image/png,
           // and Gemini takes a video with no mime type.
           Case{"openai", "GPT-4o-mini", "image", "image/PNG", true},
           Case{"openai", "gpt-4o-mini", "image", "image/heic", false},
           Case{"openai", "my-vl-model", "image", "image/jpeg", true},
           Case{"openai", "gpt-3.5-turbo", "image", "image/png", false},
           Case{"openai", "gpt-4o", "document", "application/pdf", false},
           Case{"openai", "   ", "image", "image/png", false},
           Case{"anthropic", "claude-3-5-sonnet", "image", " image/webp ", true},
           Case{"anthropic", "claude-3-5-sonnet", "video", "video/mp4", false},
           Case{"anthropic", "any-opus", "video", "image/png", false},
           Case{"anthropic", "mistral", "image", "image/png", false},
           Case{"gemini", "gemini-2.5-pro", "document", "application/pdf", true},
           Case{"gemini", "anything", "video", "", true},
           Case{"gemini", "gemini-2.5-pro", "spreadsheet", "text/csv", false},
           Case{"gemini", "", "image", "image/png", false},
           Case{"OpenAI", "gpt-4o", "image", "image/png", false},
       }) {
    EXPECT_EQ(interactive_model_supports_direct_attachment(c.protocol, c.model, c.kind, c.mime), c.supported)
        << c.protocol << " / " << c.model << " / " << c.kind << " / " << c.mime;
  }
}

TEST(AttachmentFields, DeliveryModeAndNameAreReadTrimmed) {
  // The mode is lowercased as well as trimmed. A number in the field, or an attachment that is not
  // an object, reads as the empty string instead of throwing.
  EXPECT_EQ(interactive_attachment_delivery_mode(Json{{"deliveryMode", "  Direct-Input "}}), "direct-input");
  EXPECT_EQ(interactive_attachment_delivery_mode(Json{{"deliveryMode", 3}}), "");
  EXPECT_EQ(interactive_attachment_delivery_mode(Json("direct-input")), "");
  EXPECT_EQ(interactive_attachment_string_field(Json{{"name", "  a.png "}}), "a.png");
  // A blank string field counts as absent and gives nullopt, which lets callers fall back to a
  // default name. The delivery mode above has the empty string for that.
  EXPECT_EQ(interactive_attachment_string_field(Json{{"name", "  "}}), std::nullopt);
}

// ---- Direct-input payload from inline data ----------------------------------------------

TEST(AttachmentPayload, InlineDataIsEstimatedNeverDecoded) {
  struct Case {
    std::string_view label;
    Json attachment;
    // nullopt stands for a successful call that decides to send nothing, not for an error.
    std::optional<Json> payload;
  };
  const Json base{{"kind", "image"}, {"deliveryMode", "direct-input"}};
  // Copies the base and lets the extra keys win, so a row states just what differs from a
  // direct-input image.
  auto with = [&](Json extra) {
    Json attachment = base;
    attachment.update(extra);
    return attachment;
  };
  // Expected payloads are complete objects, so a stray key fails too. The mime type comes from the
  // mimeType field first, then from a data URL that parses, then from the octet-stream default,
  // which this model does not take as an image. The padding rows pin the size estimate: AA== is 3
  // - 2 = 1 byte, ==== also 1 because no more than two padding characters are subtracted, and a
  // lone = gives 0, which is refused like an empty file.
  const std::vector<Case> cases = {
      {"data url gives mime and data",
       with({{"inlineDataUrl", " data:image/png;base64,AAAA "}}),
       Json{{"base64Data", "AAAA"}, {"kind", "image"}, {"mimeType", "image/png"}, {"name", "attachment"}}},
      {"mimeType wins over the data url's",
       with({{"inlineDataUrl", "data:image/png;base64,AAAA"}, {"mimeType", "image/gif"}, {"name", "x"}}),
       Json{{"base64Data", "AAAA"}, {"kind", "image"}, {"mimeType", "image/gif"}, {"name", "x"}}},
      {"data url wins over base64Data",
       with({{"inlineDataUrl", "data:image/png;base64,BBBB"}, {"base64Data", "AAAA"}}),
       Json{{"base64Data", "BBBB"}, {"kind", "image"}, {"mimeType", "image/png"}, {"name", "attachment"}}},
      {"url without base64 marker falls back to base64Data, octet-stream unsupported",
       with({{"inlineDataUrl", "data:image/png,AAAA"}, {"base64Data", "AAAA"}}), std::nullopt},
      {"url without base64 marker, base64Data with mime",
       with({{"inlineDataUrl", "data:image/png,AAAA"}, {"base64Data", "AAAA"}, {"mimeType", "image/png"}}),
       Json{{"base64Data", "AAAA"}, {"kind", "image"}, {"mimeType", "image/png"}, {"name", "attachment"}}},
      {"url with blank before base64 does not parse",
       with({{"inlineDataUrl", "data:image/png; base64,AAAA"}}), std::nullopt},
      {"url with empty data does not parse", with({{"inlineDataUrl", "data:image/png;base64,  "}}), std::nullopt},
      {"url without data: does not parse", with({{"inlineDataUrl", "image/png;base64,AAAA"}}), std::nullopt},
      {"two padding characters: 1 byte", with({{"base64Data", "AA=="}, {"mimeType", "image/png"}}),
       Json{{"base64Data", "AA=="}, {"kind", "image"}, {"mimeType", "image/png"}, {"name", "attachment"}}},
      {"four padding characters: 1 byte", with({{"base64Data", "===="}, {"mimeType", "image/png"}}),
       Json{{"base64Data", "===="}, {"kind", "image"}, {"mimeType", "image/png"}, {"name", "attachment"}}},
      {"single padding character: 0 bytes", with({{"base64Data", "="}, {"mimeType", "image/png"}}), std::nullopt},
      {"underscore mode is not direct input",
       Json{{"kind", "image"}, {"deliveryMode", "direct_input"}, {"inlineDataUrl", "data:image/png;base64,AAAA"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto payload = interactive_attachment_direct_input_payload(c.attachment, "openai", "gpt-4o");
    // No row may give an error, not even those without a payload: inline data that cannot be used
    // is a reason not to send, not a failure.
    ASSERT_TRUE(payload.has_value()) << c.label;
    EXPECT_EQ(*payload, c.payload) << c.label;
  }
  // data:;base64 gives octet-stream, which only Gemini takes for a document.
  auto gemini = interactive_attachment_direct_input_payload(
      Json{{"kind", "document"}, {"deliveryMode", "direct-input"}, {"inlineDataUrl", "data:;base64,AAAA"}}, "gemini",
      "gemini-2.5-flash");
  // Both levels are tested before the double dereference below: the first for an error, the second
  // for an empty optional.
  ASSERT_TRUE(gemini && *gemini);
  EXPECT_EQ((**gemini)["mimeType"], "application/octet-stream");
}

TEST(AttachmentPayload, InlineImageOverTheLimitIsNotSentAndTheFileIsNotRead) {
  // 8 MiB + 3 bytes estimated: too large; the path names a file that does not exist,
  // which would be an error if it were looked at.
  const std::string too_large((8'388'608 / 3 + 1) * 4, 'A');
  // The string has 2796203 groups of four characters, which stand for 2796203 * 3 = 8388609 bytes
  // and so lie just past the limit of 8388608. Oversized inline data ends the matter and does not
  // fall through to absolutePath.
  const Json attachment{{"kind", "image"},
                        {"mimeType", "image/png"},
                        {"deliveryMode", "direct-input"},
                        {"base64Data", too_large},
                        {"absolutePath", "/nonexistent/red.png"}};
  auto payload = interactive_attachment_direct_input_payload(attachment, "openai", "gpt-4o");
  ASSERT_TRUE(payload.has_value());
  // An empty inner optional: refused for its size, with no error.
  EXPECT_FALSE(*payload);
}

// ---- Direct-input payload from files ----------------------------------------------------

TEST_F(AttachmentFiles, SmallPngIsSentAsItsBase64) {
  // Asking for the PNG's own size keeps it unpadded, so the payload can be compared with the
  // encoding of png_ as a whole.
  const fs::path path = write_png_of_size("red.png", png_.size());
  auto payload = interactive_attachment_direct_input_payload(direct_image(path), "openai", "gpt-4o");
  ASSERT_TRUE(payload && *payload);
  // The extra parentheses keep the commas inside the braces from being taken as macro arguments.
  EXPECT_EQ(**payload, (Json{{"base64Data", encode_base64(png_)},
                             {"kind", "image"},
                             {"mimeType", "image/png"},
                             {"name", "red.png"}}));
  // A fixed prefix that does not depend on encode_base64: the PNG signature plus the zero byte
  // that follows it encode to these characters, so a fault shared by encoder and expectation would
  // show here.
  EXPECT_TRUE((**payload)["base64Data"].get<std::string>().starts_with("iVBORw0KGgo"));
}

TEST_F(AttachmentFiles, ImageLimitIsEightMebibytesInclusive) {
  // Three sizes around the range that is sent: exactly the limit, one byte more, and zero.
  const fs::path at_limit = write_png_of_size("limit.png", kDirectImageInputLimitBytes);
  const fs::path over = write_png_of_size("over.png", kDirectImageInputLimitBytes + 1);
  const fs::path empty = write_sparse("empty.png", 0);

  auto sent = interactive_attachment_direct_input_payload(direct_image(at_limit), "openai", "gpt-4o");
  ASSERT_TRUE(sent && *sent);
  // A reference avoids copying about 11 MB of text. It points into `sent`, which must stay alive
  // and unchanged while it is used.
  const std::string& data = (**sent)["base64Data"].get_ref<const std::string&>();
  // Base64 writes four characters for every three bytes or part of them: (8388608 + 2) / 3 =
  // 2796203 groups, 11184812 characters.
  EXPECT_EQ(data.size(), (kDirectImageInputLimitBytes + 2) / 3 * 4);
  // 30 is a multiple of 3, so the prefix encodes to 40 characters without padding and can be
  // matched against the start of the longer text.
  EXPECT_TRUE(data.starts_with(encode_base64(png_.substr(0, 30))));

  // Too large and empty are treated alike: a successful result without a payload, which leaves the
  // caller free to describe the file instead.
  for (const auto& path : {over, empty}) {
    auto refused = interactive_attachment_direct_input_payload(direct_image(path), "openai", "gpt-4o");
    ASSERT_TRUE(refused.has_value()) << path;
    EXPECT_FALSE(*refused) << path;
  }
}

TEST_F(AttachmentFiles, GeminiTakesPdfUpToTwentyMebibytesButImagesOnlyToEight) {
  // Zero-filled files pass as PDFs, since the declared mime type and the size decide and the
  // content is not examined.
  const fs::path pdf = write_sparse("doc.pdf", kDirectMediaInputLimitBytes);
  const fs::path big_pdf = write_sparse("big.pdf", kDirectMediaInputLimitBytes + 1);
  // One byte over the image limit but far below the media limit, so a refusal shows that images
  // keep their own lower limit on Gemini.
  const fs::path image = write_png_of_size("nine.png", kDirectImageInputLimitBytes + 1);
  auto as_document = [](const fs::path& path) {
    return Json{{"name", path.filename().string()},
                {"kind", "document"},
                {"mimeType", "application/pdf"},
                {"deliveryMode", "direct-input"},
                {"absolutePath", path.string()}};
  };

  auto sent = interactive_attachment_direct_input_payload(as_document(pdf), "gemini", "gemini-2.5-pro");
  ASSERT_TRUE(sent && *sent);
  // At 20 MiB the size leaves a remainder of 2 when divided by 3, so one padded group of four
  // follows the whole ones: 6990506 * 4 + 4 = 27962028 characters.
  EXPECT_EQ((**sent)["base64Data"].get_ref<const std::string&>().size(), kDirectMediaInputLimitBytes / 3 * 4 + 4);
  EXPECT_EQ((**sent)["kind"], "document");

  for (const auto& [label, attachment] :
       std::vector<std::pair<std::string, Json>>{{"pdf over 20 MiB", as_document(big_pdf)},
                                                 {"image over 8 MiB", direct_image(image)},
                                                 {"pdf on openai", as_document(pdf)}}) {
    // The label also selects the protocol. The last row reuses the PDF that was accepted above,
    // with the same model name, so the protocol alone explains its refusal.
    const std::string_view protocol = label == "pdf on openai" ? "openai" : "gemini";
    auto refused = interactive_attachment_direct_input_payload(attachment, protocol, "gemini-2.5-pro");
    ASSERT_TRUE(refused.has_value()) << label;
    EXPECT_FALSE(*refused) << label;
  }
}

TEST_F(AttachmentFiles, AnthropicNeverTakesVideo) {
  // The file exists, is not empty and is small, so neither a read error nor a limit can be the
  // cause of the refusal.
  const fs::path video = write_sparse("clip.mp4", 1024);
  for (std::string_view model : {"claude-3-5-sonnet", "claude-4-opus", "haiku"}) {
    // The second mime type is one Anthropic takes for images, which shows that the kind `video` is
    // enough to refuse.
    for (std::string_view mime : {"video/mp4", "image/png"}) {
      const Json attachment{{"kind", "video"},
                            {"mimeType", mime},
                            {"deliveryMode", "direct-input"},
                            {"absolutePath", video.string()}};
      auto payload = interactive_attachment_direct_input_payload(attachment, "anthropic", model);
      ASSERT_TRUE(payload.has_value());
      EXPECT_FALSE(*payload) << model << " " << mime;
    }
  }
}

TEST_F(AttachmentFiles, UnreadableChosenFileIsTheSystemsError) {
  Json missing = direct_image(dir() / "gone.png");
  auto payload = interactive_attachment_direct_input_payload(missing, "openai", "gpt-4o");
  // The outer level fails here, unlike a refusal for model or size: the file was chosen for
  // sending and could not be read. The message joins the system's text with its error number, 2
  // for a missing file.
  ASSERT_FALSE(payload.has_value());
  EXPECT_EQ(payload.error().message(), "No such file or directory (os error 2)");

  // originalAbsolutePath is the second choice.
  const fs::path path = write_png_of_size("orig.png", png_.size());
  // absolutePath must be removed, not just supplemented, because it is preferred and would lead to
  // the missing file again.
  missing.erase("absolutePath");
  missing["originalAbsolutePath"] = path.string();
  auto found = interactive_attachment_direct_input_payload(missing, "openai", "gpt-4o");
  ASSERT_TRUE(found && *found);

  // A model that cannot take it never looks at the file.
  auto unsupported = interactive_attachment_direct_input_payload(direct_image(dir() / "gone.png"), "openai",
                                                                 "gpt-3.5-turbo");
  // The same missing file that gave an error above now gives a value, so the capability check has
  // to stay ahead of any file access.
  ASSERT_TRUE(unsupported.has_value());
  EXPECT_FALSE(*unsupported);
}

// ---- Notes ---------------------------------------------------------------------------

TEST(AttachmentNotes, ToolReferenceNoteTakesTheFirstReferenceAndKindGuidance) {
  // A name alone is no reference a tool could open, so there is no note.
  EXPECT_EQ(interactive_attachment_tool_reference_note(Json{{"kind", "image"}, {"name", "a.png"}}), std::nullopt);
  // toolPath wins over attachmentId, and a missing name becomes `attachment`. Images get the
  // advice about referenceImages.
  EXPECT_EQ(interactive_attachment_tool_reference_note(
                Json{{"kind", "image"}, {"toolPath", "t/a.png"}, {"attachmentId", "att-1"}}),
            "可用附件资源：文件名 `attachment`，类型 `image`，工具引用 `t/a.png`。如果后续调用 "
            "image.generate/video.generate/media.edit 且任务需要参考这张图，必须在对应工具 input 里显式传 "
            "`referenceImages`，例如 `referenceImages:[\"该引用\"]`。如果用户目标不需要该附件，不要传；如果有多个附件，按用户目标选择。");
  // With no toolPath the attachmentId serves as the reference. The kind is lowercased in the text,
  // and kinds such as audio get the general advice.
  EXPECT_EQ(interactive_attachment_tool_reference_note(Json{{"kind", "Audio"}, {"name", "v"}, {"attachmentId", "att-1"}}),
            "可用附件资源：文件名 `v`，类型 `audio`，工具引用 `att-1`。如果后续工具调用需要这个附件，必须在对应工具 input "
            "里显式传该引用。不要只在自然语言里提到附件。");
}

TEST(AttachmentNotes, HistoryNoteByKindAndDelivery) {
  // The second argument tells whether the attachment went to the model directly. Without any
  // reference the note ends at the bracket.
  EXPECT_EQ(interactive_history_attachment_note(Json{{"kind", "image"}, {"name", "a.png"}}, true),
            "附件：`a.png`（image，已直接输入给模型）");
  // localUrl also counts as a reference, so the tool reference note is appended after a full stop.
  EXPECT_EQ(interactive_history_attachment_note(Json{{"kind", "image"}, {"name", "a.png"}, {"localUrl", "u"}}, false),
            "附件：`a.png`（image，需通过工具读取）。可用附件资源：文件名 `a.png`，类型 `image`，工具引用 `u`。如果后续调用 "
            "image.generate/video.generate/media.edit 且任务需要参考这张图，必须在对应工具 input 里显式传 "
            "`referenceImages`，例如 `referenceImages:[\"该引用\"]`。如果用户目标不需要该附件，不要传；如果有多个附件，按用户目标选择。");
  // A video that was not sent carries its tool calls inside the brackets, with the path already
  // filled in for transcribing, analysing and editing.
  EXPECT_EQ(interactive_history_attachment_note(Json{{"kind", "video"}, {"name", "v.mp4"}, {"toolPath", "media/v.mp4"}},
                                                false),
            "附件：`v.mp4`（video，字幕/SRT/转录的第一次工具调用必须是 `Operate(resource=\"media\", "
            "operation=\"transcribe\", input={\"sourcePath\":\"media/v.mp4\",\"format\":\"srt\"})`；附件路径已解析，"
            "不要先用 Read/List/Search/bash/shell/cli_runtime/meta.json/目录列表确认文件；只有画面/镜头/视觉分析才调用 "
            "`Operate(resource=\"video\", operation=\"analyze\", input={\"toolPath\":\"media/v.mp4\",\"mode\":\"summary\","
            "\"instruction\":\"按用户要求分析视频\"})`；剪辑调用 `Operate(resource=\"media\", operation=\"edit\", "
            "input={\"sourcePath\":\"media/v.mp4\",\"operations\":[...]})`）");
  // Once the video is sent directly the tool guidance is dropped, even though toolPath is present.
  EXPECT_EQ(interactive_history_attachment_note(Json{{"kind", "video"}, {"toolPath", "v.mp4"}}, true),
            "附件：`attachment`（video，已直接输入给模型）");
  // A value that is not an object still yields a note, built from the default name and the kind
  // `binary`, so damaged history does not stop the turn.
  EXPECT_EQ(interactive_history_attachment_note(Json("not an object"), false), "附件：`attachment`（binary，需通过工具读取）");
}

// ---- The bundle's attachment step ----------------------------------------------------

const std::string kImageFallback =
    "当前模型 `gpt-3.5-turbo` 不支持直接接收图片多模态输入，本轮已自动降级为普通文字消息。不要声称已经看过该图片的真实视觉/音视频内容；"
    "如果任务必须基于原始图片分析，请明确告诉用户切换到支持该媒体类型输入的多模态模型。";

TEST_F(AttachmentFiles, BundleStepSendsEightMebibytePngAndDescribesOneByteMore) {
  const fs::path at_limit = write_png_of_size("limit.png", kDirectImageInputLimitBytes);
  const fs::path over = write_png_of_size("over.png", kDirectImageInputLimitBytes + 1);
  Json second = direct_image(over);
  // Renamed because direct_image calls both red.png, and the notes below are told apart by name.
  second["name"] = "over.png";
  auto delivered = deliver_current_message_attachments(Json::array({direct_image(at_limit), second}), "openai", "gpt-4o");
  ASSERT_TRUE(delivered.has_value()) << delivered.error();
  // One attachment being too large does not hold back the other.
  ASSERT_EQ(delivered->direct_payloads.size(), 1u);
  EXPECT_EQ(delivered->direct_payloads[0]["name"], "red.png");
  // Each has a reference note; only the one left out gets the local-path note, and no
  // fallback note since the model takes images and only the size stopped it.
  ASSERT_EQ(delivered->prompt_notes.size(), 3u);
  // Reference notes come in attachment order. The absolute path is enough to give these images
  // one, as they have no toolPath.
  EXPECT_TRUE(delivered->prompt_notes[0].starts_with("可用附件资源：文件名 `red.png`"));
  EXPECT_TRUE(delivered->prompt_notes[1].starts_with("可用附件资源：文件名 `over.png`"));
  EXPECT_EQ(delivered->prompt_notes[2],
            "本轮还附带了一个未直接嵌入模型的附件：文件名 `over.png`，类型 `image`，本地路径 `" + over.string() +
                "`。当前 runtime 若不能直接访问该路径，必须先明确说明需要把文件纳入工作区或改用支持直传的输入链路；不要假装已经读取内容。");
  // The history gets one note per attachment, sent or not, and its wording follows the delivery
  // result. The full stop after the bracket shows that the reference note was appended.
  ASSERT_EQ(delivered->history_notes.size(), 2u);
  EXPECT_TRUE(delivered->history_notes[0].starts_with("附件：`red.png`（image，已直接输入给模型）。"));
  EXPECT_TRUE(delivered->history_notes[1].starts_with("附件：`over.png`（image，需通过工具读取）。"));
}

TEST(AttachmentBundleStep, FallbackNoteAndWorkspaceNoteByMode) {
  const Json image{{"kind", "image"},
                   {"name", "a.png"},
                   {"mimeType", "image/png"},
                   {"deliveryMode", "direct-input"},
                   {"workspaceRelativePath", "media/a.png"}};
  // A single object is accepted in place of an array and handled as one attachment.
  auto delivered = deliver_current_message_attachments(image, "openai", "gpt-3.5-turbo");
  ASSERT_TRUE(delivered.has_value());
  EXPECT_TRUE(delivered->direct_payloads.empty());
  ASSERT_EQ(delivered->prompt_notes.size(), 2u);
  // Fallback text and file description form one note, joined by a blank line, so two notes come
  // out and not three. With no deliveryPlan the mode shown is workspace-tool.
  EXPECT_EQ(delivered->prompt_notes[1],
            kImageFallback +
                "\n\n本轮还附带了一个未直接嵌入模型的附件：文件名 `a.png`，类型 `image`，工作区路径 `media/a.png`，处理方式 "
                "`workspace-tool`。如果任务依赖它的真实内容，先调用 `Read(path=\"workspace://...\")` 或相关 workspace 工具读取。 "
                "不要假装已经看过文件内容。");

  // Not marked for direct input and no reason given: no fallback note.
  Json document{{"kind", "document"}, {"name", "r.pdf"}, {"workspaceRelativePath", "docs/r.pdf"},
                {"deliveryPlan", {{"mode", "document-tool"}}}};
  delivered = deliver_current_message_attachments(document, "openai", "gpt-4o");
  ASSERT_TRUE(delivered.has_value());
  // The plan's mode selects the advice, here extraction by document tools. Comparing the last note
  // in full also proves that no fallback text stands before it.
  EXPECT_EQ(delivered->prompt_notes.back(),
            "本轮还附带了一个未直接嵌入模型的附件：文件名 `r.pdf`，类型 `document`，工作区路径 `docs/r.pdf`，处理方式 "
            "`document-tool`。如果任务依赖它的真实内容，优先使用文档解析/知识库导入工具抽取正文；如果只能使用 "
            "workspace.read，先读取并如实说明无法解析的格式边界。 不要假装已经看过文件内容。");

  // A reason given upstream brings the fallback note to a media kind; blank model.
  Json audio{{"kind", "audio"}, {"multimodalFallbackReason", "x"}, {"absolutePath", "/a/b.mp3"}};
  delivered = deliver_current_message_attachments(audio, "openai", "  ");
  ASSERT_TRUE(delivered.has_value());
  // A blank model name drops the quoted name from the sentence and leaves the rest intact.
  EXPECT_TRUE(delivered->prompt_notes.back().starts_with(
      "当前模型 不支持直接接收音频多模态输入，本轮已自动降级为普通文字消息。不要声称已经看过该音频的真实视觉/音视频内容；"))
      << delivered->prompt_notes.back();
  // With no workspace path, the description falls back to the absolute path.
  EXPECT_NE(delivered->prompt_notes.back().find("\n\n本轮还附带了一个未直接嵌入模型的附件：文件名 `attachment`，类型 `audio`，本地路径 `/a/b.mp3`。"),
            std::string::npos);
}

TEST(AttachmentBundleStep, MediaToolVideoGetsTheTranscribeGuidanceWithItsPath) {
  const Json video{{"kind", "video"},
                   {"name", "v.mp4"},
                   {"deliveryMode", "direct-input"},
                   {"mimeType", "video/mp4"},
                   {"workspaceRelativePath", "media/v.mp4"},
                   {"deliveryPlan", {{"mode", " media-tool "}}}};
  auto delivered = deliver_current_message_attachments(video, "anthropic", "claude-3-5-sonnet");
  ASSERT_TRUE(delivered.has_value());
  // Refers into `delivered`, which is assigned again further down, so it must not be read after
  // that.
  const std::string& note = delivered->prompt_notes.back();
  // The video was marked for direct input and Anthropic refuses it, hence the fallback sentence at
  // the front. The blanks around media-tool in the plan are trimmed.
  EXPECT_TRUE(note.starts_with("当前模型 `claude-3-5-sonnet` 不支持直接接收视频多模态输入")) << note;
  // This part is fixed guidance with a placeholder for the path; the end of the note, checked
  // next, repeats the calls with the real path.
  EXPECT_NE(note.find("处理方式 `media-tool`。如果任务依赖它的真实内容，如果用户要求识别字幕、提取字幕、转录、SRT、VTT、"
                      "口播文字或字幕文件，第一次工具调用必须是 `Operate(resource=\"media\", operation=\"transcribe\", "
                      "input={\"sourcePath\":\"该路径\",\"format\":\"srt\"})`；"),
            std::string::npos)
      << note;
  EXPECT_TRUE(note.ends_with(
      "不要只生成 ffmpeg 命令或声称无法本地剪辑。 字幕/转录具体调用：`Operate(resource=\"media\", operation=\"transcribe\", "
      "input={\"sourcePath\":\"media/v.mp4\",\"format\":\"srt\"})`；画面分析具体调用：`Operate(resource=\"video\", "
      "operation=\"analyze\", input={\"toolPath\":\"media/v.mp4\",\"mode\":\"summary\",\"instruction\":\"按用户要求分析视频\"})`。 "
      "不要假装已经看过文件内容。"))
      << note;

  // Other media kinds under media-tool get the short media guidance.
  Json audio = video;
  // Name, mime type and paths remain those of the video, so the shorter guidance results from the
  // kind alone.
  audio["kind"] = "audio";
  // An empty model makes the direct route impossible on Gemini too, which keeps the attachment on
  // the path that writes a description.
  delivered = deliver_current_message_attachments(audio, "gemini", "");
  ASSERT_TRUE(delivered.has_value());
  EXPECT_NE(delivered->prompt_notes.back().find(
                "如果任务依赖它的真实内容，优先使用对应的媒体、转写或视频处理工具读取真实媒体内容；如果当前工具面没有这类能力，"
                "必须先说明无法直接分析原始媒体。 不要假装已经看过文件内容。"),
            std::string::npos);
}

TEST(AttachmentBundleStep, VideoWithToolPathOnlyGetsNoPathNote) {
  const Json video{{"kind", "video"}, {"name", "v.mp4"}, {"toolPath", "media/v.mp4"}};
  auto delivered = deliver_current_message_attachments(video, "openai", "gpt-4o");
  ASSERT_TRUE(delivered.has_value());
  // toolPath is not taken as a location to describe, and without direct-input mode there is no
  // fallback text either.
  ASSERT_EQ(delivered->prompt_notes.size(), 1u);  // the reference note only
  EXPECT_TRUE(delivered->prompt_notes[0].starts_with("可用附件资源："));
  ASSERT_EQ(delivered->history_notes.size(), 1u);
  // The path is not lost: the history note still hands it over inside the ready-made transcribe
  // call.
  EXPECT_NE(delivered->history_notes[0].find("\"sourcePath\":\"media/v.mp4\""), std::string::npos);
}

TEST_F(AttachmentFiles, BundleStepFailsOnTheFirstUnreadableChosenFile) {
  const fs::path good = write_png_of_size("good.png", png_.size());
  // The readable image comes first, so this shows that work already done is given up and the whole
  // step fails, with no partial result.
  auto delivered = deliver_current_message_attachments(
      Json::array({direct_image(good), direct_image(dir() / "gone.png")}), "openai", "gpt-4o");
  ASSERT_FALSE(delivered.has_value());
  EXPECT_EQ(delivered.error().message(), "No such file or directory (os error 2)");
}

// ---- Media attachments of tool results -------------------------------------------------

TEST_F(AttachmentFiles, ToolResultMediaIsSentOrDescribedInBothLists) {
  const fs::path small = write_png_of_size("small.png", png_.size());
  const fs::path over = write_png_of_size("over.png", kDirectImageInputLimitBytes + 1);
  auto media = [](const fs::path& path, std::string name) {
    // Display name and file name differ on purpose: the expected texts quote `name` for the
    // attachment and the workspace path for its location.
    return Json{{"name", std::move(name)},
                {"kind", "image"},
                {"mimeType", "image/png"},
                {"deliveryMode", "direct-input"},
                {"absolutePath", path.string()},
                {"workspaceRelativePath", "knowledge/" + path.filename().string()}};
  };
  // Attachments are collected from the top level first and then from `data`. The bare video tests
  // the defaults for missing fields.
  const Json result{{"llmInputAttachments", Json::array({media(small, "top.png")})},
                    {"data", {{"llmInputAttachments", Json::array({media(over, "nested.png"),
                                                                   Json{{"kind", "video"}}})}}}};
  // Both lists start with a tool message, so the counts below are 1 + 3 and show that new messages
  // are appended after what is there.
  std::vector<Json> prompt{Json{{"role", "tool"}}};
  std::vector<Json> canonical{Json{{"role", "tool"}}};
  append_runtime_tool_media_attachments(prompt, canonical, result, "openai", " gpt-4o ");

  ASSERT_EQ(prompt.size(), 4u);
  ASSERT_EQ(canonical.size(), 4u);
  EXPECT_EQ(prompt[1]["content"],
            "上一个工具结果提供了知识库媒体附件 `top.png`（image，路径 `knowledge/small.png`）。请直接分析这个附件的真实内容，"
            "并结合已有上下文回答。");
  // The bytes go into the prompt list alone. The canonical entry that matches it is compared in
  // full and holds just a text, which keeps base64 out of the lasting history.
  EXPECT_EQ(prompt[1]["input_attachment"]["base64Data"], encode_base64(png_));
  EXPECT_EQ(canonical[1], (Json{{"role", "user"},
                                {"content", "知识库媒体附件：`top.png`（image，已直接输入给模型，路径 `knowledge/small.png`）"}}));
  // One byte over the limit: the fallback text, in both lists.
  const Json expected_over{
      {"role", "user"},
      {"content",
       "工具结果包含知识库媒体附件 `nested.png`（image，路径 `knowledge/over.png`），但当前模型 `gpt-4o` 不支持直接接收该图片"
       "多模态输入，已降级为普通文字上下文。不要声称已经看过该图片的真实内容；如果用户的问题必须基于原始图片分析，"
       "请明确说明需要切换到支持该媒体类型输入的多模态模型。"}};
  // When nothing is sent, both lists get the same message. The model was passed with blanks around
  // it and is quoted trimmed.
  EXPECT_EQ(prompt[2], expected_over);
  EXPECT_EQ(canonical[2], expected_over);
  // Without name and path the text shows knowledge-attachment and <unknown>, and the entry is
  // still reported, not skipped.
  EXPECT_TRUE(prompt[3]["content"].get<std::string>().starts_with(
      "工具结果包含知识库媒体附件 `knowledge-attachment`（video，路径 `<unknown>`），但当前模型 `gpt-4o` 不支持直接接收该视频"));

  std::vector<Json> untouched_prompt, untouched_canonical;
  // A result whose `data` holds no attachment list must leave both lists alone, since ordinary
  // tool results pass through here as well.
  append_runtime_tool_media_attachments(untouched_prompt, untouched_canonical, Json{{"data", {{"x", 1}}}}, "openai",
                                        "gpt-4o");
  EXPECT_TRUE(untouched_prompt.empty());
  EXPECT_TRUE(untouched_canonical.empty());
}

TEST_F(AttachmentFiles, ToolResultWithUnreadableFileFallsBackWithoutError) {
  std::vector<Json> prompt, canonical;
  const Json result{{"llmInputAttachments", Json::array({direct_image(dir() / "gone.png")})}};
  append_runtime_tool_media_attachments(prompt, canonical, result, "openai", "gpt-4o");
  // The missing file that makes deliver_current_message_attachments fail becomes a text message
  // here, because this function appends to the lists and hands back no error to its caller.
  ASSERT_EQ(prompt.size(), 1u);
  EXPECT_TRUE(prompt[0]["content"].get<std::string>().starts_with("工具结果包含知识库媒体附件 `red.png`"));
  EXPECT_FALSE(prompt[0].contains("input_attachment"));
}

}  // namespace
}  // namespace vantor::interactive_runtime
