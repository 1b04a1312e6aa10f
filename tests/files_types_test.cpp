// The supported document types and the naming rules: extOf, idOf.
#include <gtest/gtest.h>

#include <string>

#include "files/files.h"
#include "platform/file.h"

namespace vintor {
namespace {

TEST(Types, TheTwelveRowsAndNothingElse) {
  struct Row {
    const char* ext;
    const char* media;
  } rows[] = {
      {"pdf", "application/pdf"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
  };
  for (const auto& r : rows) {
    ASSERT_NE(typeOf(r.ext), nullptr) << r.ext;
    EXPECT_STREQ(typeOf(r.ext), r.media) << r.ext;
    EXPECT_EQ(mediaTypeFor(std::string("Scan.") + r.ext), r.media);
  }
  // The table holds lower-case extensions without the dot, and only those.
  for (const char* ext : {"", "PDF", ".pdf", "pd", "pdfx", "mp4", "zip", "tif", "html", "jpe"})
    EXPECT_EQ(typeOf(ext), nullptr) << ext;
  EXPECT_EQ(mediaTypeFor("Scan.PDF"), "application/pdf");
  EXPECT_EQ(mediaTypeFor("voice.ogg"), "application/octet-stream");
  EXPECT_EQ(mediaTypeFor("README"), "application/octet-stream");
}

TEST(ExtOf, LastDotOfTheLastElement) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"Invoice.pdf", "pdf"},
      {"INVOICE.PDF", "pdf"},
      {"scan.tar.gz", "gz"},
      {"report.pdf.bak", "bak"},
      {"ends with dot.", ""},
      {"README", ""},
      {"", ""},
      {".pdf", "pdf"},
      {"C:\\Docs.v2\\notes", ""},
      {"/home/ann/docs.v2/notes", ""},
      {"C:\\Docs.v2\\Bill.Xlsx", "xlsx"},
      {"/a.b/c.d/Photo.JPEG", "jpeg"},
      {"dir.d/", ""},
      {"\xD0\xA1\xD0\xA7\xD0\x81\xD0\xA2.\xD0\xA2\xD0\xA5\xD0\xA2", "\xD1\x82\xD1\x85\xD1\x82"},  // СЧЁТ.ТХТ
      {"file.\xC4\xB0", "i\xCC\x87"},  // İ lower-cases to two code points
  };
  for (const auto& c : cases) EXPECT_EQ(extOf(c.name), c.ext) << c.name;
}

TEST(IdOf, FirstEightBytesOfSHA1OfThePathLowerCasedWhereCaseIsOneFile) {
  struct Case {
    const char* path;
    const char* asIs;     // SHA-1 of the UTF-8 bytes, first 16 hex digits
    const char* lowered;  // the same of the lower-cased bytes
  } cases[] = {
      {"/docs/invoice 2024.pdf", "5458c1f9e9bd7c18", "5458c1f9e9bd7c18"},
      {"/Docs/INVOICE 2024.PDF", "33d12205962bc468", "5458c1f9e9bd7c18"},
      {"C:\\Users\\Ann\\\xC3\x89T\xC3\x89.pdf", "eb9e4ff3c160e9bd", "213afec1bf960805"},  // ÉTÉ
      {"/docs/\xC4\xB0stanbul.pdf", "ecd8a39de8baacf8", "81356f1a33542f64"},                // İstanbul
  };
  const bool apart = platform::namesTellCaseApart();
  for (const auto& c : cases) {
    std::string id = idOf(c.path);
    EXPECT_EQ(id, apart ? c.asIs : c.lowered) << c.path;
    EXPECT_EQ(id.size(), 16u);
  }
  EXPECT_EQ(idOf("/docs/invoice 2024.pdf"), idOf("/docs/invoice 2024.pdf"));
  EXPECT_NE(idOf("/docs/invoice 2024.pdf"), idOf("/docs/invoice 2025.pdf"));
  EXPECT_NE(idOf("/docs/invoice 2024.pdf"), idOf("/other/invoice 2024.pdf"));
}

}  // namespace
}  // namespace vintor
