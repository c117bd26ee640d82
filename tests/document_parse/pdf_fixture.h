#pragma once

// Small PDFs written byte by byte, for the tests that parse or index them.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantor::document_parse::testing {

namespace fs = std::filesystem;

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A PDF built from numbered objects (1: catalog, 2: page tree), with a correct xref.
inline std::string pdf_from_objects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::string pdf_stream(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// A one-page PDF whose page carries `text` as a text layer.
inline void write_text_pdf(const fs::path& path, const std::string& text) {
  write_bytes(path, pdf_from_objects({
                        "<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F1 5 0 R "
                        ">> >> /Contents 4 0 R >>",
                        pdf_stream("", "BT /F1 12 Tf 20 50 Td (" + text + ") Tj ET"),
                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                    }));
}

}  // namespace vantor::document_parse::testing
