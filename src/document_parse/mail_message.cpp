// src/document_parse/mail_message.cpp
//
// Kept out of the unity units (and compiled with GLib's include folders): GLib's
// headers define macros such as MIN, MAX and TRUE that other sources must not see.
#include "document_parse/mail_message.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <gmime/gmime.h>

#include "base/text_helpers.h"
#include "document_parse/html_text.h"

namespace vantor::document_parse {

namespace {

// The MIME reader descends into nested parts recursively; a forged message of many
// thousand nested parts would run it past the end of the stack. Real messages hold a
// handful of multipart and message parts.
constexpr std::size_t kMaxContainerParts = 1000;

void start_gmime_once() {
  static std::once_flag started;
  std::call_once(started, [] { g_mime_init(); });
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GPointer = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFree>;

// How many "multipart/" and "message/" content types the raw bytes declare, at most
// `limit` + 1.
std::size_t container_count(std::string_view bytes, std::size_t limit) {
  std::size_t count = 0;
  for (std::string_view type : {std::string_view("multipart/"), std::string_view("message/")}) {
    auto found = std::search(bytes.begin(), bytes.end(), type.begin(), type.end(),
                             [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    while (found != bytes.end() && count <= limit) {
      ++count;
      found = std::search(found + 1, bytes.end(), type.begin(), type.end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    }
  }
  return count;
}

std::string clean_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out.push_back('\n');
      continue;
    }
    out.push_back(text[i]);
  }
  return utf8_lossy(out);
}

std::string address_text(InternetAddressList* list) {
  if (list == nullptr || internet_address_list_length(list) == 0) return std::string();
  GText text(internet_address_list_to_string(list, nullptr, FALSE));
  return text ? clean_text(text.get()) : std::string();
}

void add_header_lines(GMimeMessage* message, MailText& out) {
  auto add = [&](const char* label, const std::string& value) {
    std::string line = std::string(label) + ": " + value;
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (!is_blank(value)) out.header_lines.push_back(std::move(line));
  };
  if (const char* subject = g_mime_message_get_subject(message)) add("Subject", clean_text(subject));
  add("From", address_text(g_mime_message_get_from(message)));
  add("To", address_text(g_mime_message_get_to(message)));
  add("Cc", address_text(g_mime_message_get_cc(message)));
  if (const char* date = g_mime_object_get_header(GMIME_OBJECT(message), "Date")) {
    add("Date", std::string(trim_text(clean_text(date))));
  }
}

bool is_attachment(GMimeObject* part) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
  return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

// The text of one leaf part, or nothing when it is not text to show.
std::optional<std::string> leaf_text(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const bool plain = g_mime_content_type_is_type(type, "text", "plain");
  const bool html = g_mime_content_type_is_type(type, "text", "html");
  if ((!plain && !html) || !GMIME_IS_TEXT_PART(part)) return std::nullopt;
  GText text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
  if (!text) return std::string();
  std::string decoded = clean_text(text.get());
  return html ? html_to_text(decoded) : decoded;
}

// The preferred part of a multipart/alternative: the plain text, else the HTML, else
// the first.
GMimeObject* preferred_alternative(GMimeMultipart* alternative) {
  GMimeObject* html = nullptr;
  const int count = g_mime_multipart_get_count(alternative);
  for (int i = 0; i < count; ++i) {
    GMimeObject* part = g_mime_multipart_get_part(alternative, i);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (g_mime_content_type_is_type(type, "text", "plain")) return part;
    if (html == nullptr && g_mime_content_type_is_type(type, "text", "html")) html = part;
  }
  if (html != nullptr) return html;
  return count > 0 ? g_mime_multipart_get_part(alternative, 0) : nullptr;
}

void read_parts(GMimeObject* root, MailText& out) {
  std::vector<GMimeObject*> pending{root};
  while (!pending.empty()) {
    GMimeObject* part = pending.back();
    pending.pop_back();
    if (part == nullptr) continue;
    if (GMIME_IS_MULTIPART(part)) {
      auto* multipart = GMIME_MULTIPART(part);
      if (g_mime_content_type_is_type(g_mime_object_get_content_type(part), "multipart", "alternative")) {
        pending.push_back(preferred_alternative(multipart));
        continue;
      }
      for (int i = g_mime_multipart_get_count(multipart); i > 0; --i) {
        pending.push_back(g_mime_multipart_get_part(multipart, i - 1));
      }
      continue;
    }
    const bool attachment = is_attachment(part);
    if (GMIME_IS_MESSAGE_PART(part)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      if (attachment || inner == nullptr) {
        if (const char* name = g_mime_object_get_content_disposition_parameter(part, "filename")) {
          out.attachment_names.push_back(clean_text(name));
        }
        continue;
      }
      // A message forwarded inline reads as its headers, then its body.
      MailText forwarded;
      add_header_lines(inner, forwarded);
      for (const std::string& line : forwarded.header_lines) out.body += line + "\n";
      pending.push_back(g_mime_message_get_mime_part(inner));
      continue;
    }
    if (!GMIME_IS_PART(part)) continue;
    const char* file_name = g_mime_part_get_filename(GMIME_PART(part));
    std::optional<std::string> text;
    if (!attachment) text = leaf_text(part);
    if (!text) {
      // An attachment, or a part that is no text (a picture shown inline): its name is
      // listed, its contents never become text.
      if (file_name != nullptr && !is_blank(file_name)) out.attachment_names.push_back(clean_text(file_name));
      continue;
    }
    if (is_blank(*text)) continue;
    if (!out.body.empty() && out.body.back() != '\n') out.body.push_back('\n');
    if (!out.body.empty()) out.body.push_back('\n');
    out.body += *text;
  }
}

}  // namespace

Result<std::optional<MailText>> read_mail_message(std::string_view bytes) {
  if (container_count(bytes, kMaxContainerParts) > kMaxContainerParts) {
    return fail("the message has too many nested parts to be read");
  }
  start_gmime_once();
  GPointer<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPointer<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPointer<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return std::optional<MailText>();
  MailText out;
  if (const char* subject = g_mime_message_get_subject(message.get())) out.subject = clean_text(subject);
  add_header_lines(message.get(), out);
  read_parts(g_mime_message_get_mime_part(message.get()), out);
  return std::optional<MailText>(std::move(out));
}

}  // namespace vantor::document_parse
