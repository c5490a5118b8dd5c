#include "platform/spooler/CupsJobDocuments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace platform::spooler {
namespace {

// Settings that CUPS's filters read (pdftopdf, texttopdf, imagetopdf) and IPP does not register.
const char* const kFilterSettings[] = {
    "fit-to-page", "page-set",   "number-up-layout", "page-border", "mirror",     "natural-scaling",
    "scaling",     "ppi",        "position",         "cpi",         "lpi",        "columns",
    "page-left",   "page-right", "page-top",         "page-bottom", "prettyprint", "wrap",
    "booklet",     "landscape",  "outputorder",      "fill",        "crop-to-fit", "collate",
    "even-duplex", "page-label", "print-scaling",    "orientation-requested",
};

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The job's own description, not a setting.
bool Describes(const char* name) {
  for (const char* p : {"job-", "document-", "time-", "date-time-", "number-of-"})
    if (StartsWith(name, p)) return true;
  return false;
}

std::string ValueText(ipp_attribute_t* a, int i) {
  char buf[64];
  switch (ippGetValueTag(a)) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
      return std::to_string(ippGetInteger(a, i));
    case IPP_TAG_BOOLEAN:
      return ippGetBoolean(a, i) ? "true" : "false";
    case IPP_TAG_RANGE: {
      int upper = 0;
      const int lower = ippGetRange(a, i, &upper);
      std::snprintf(buf, sizeof buf, "%d-%d", lower, upper);
      return buf;
    }
    case IPP_TAG_RESOLUTION: {
      int y = 0;
      ipp_res_t units = IPP_RES_PER_INCH;
      const int x = ippGetResolution(a, i, &y, &units);
      std::snprintf(buf, sizeof buf, "%dx%d%s", x, y, units == IPP_RES_PER_INCH ? "dpi" : "dpcm");
      return buf;
    }
    default: {
      const char* s = ippGetString(a, i, nullptr);
      return s ? s : "";
    }
  }
}

// A banner sheet as the scheduler writes it into the job: a template and the fields to show.
bool IsBannerFile(const std::string& path) {
  char head[16] = {};
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return false;
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const std::string start(head, n);
  return start.rfind("#PDF-BANNER", 0) == 0 || start.rfind("#CUPS-BANNER", 0) == 0;
}

std::string SpoolFile(const std::string& requestRoot, DWORD jobId, int doc) {
  char name[64];
  std::snprintf(name, sizeof name, "d%05u-%03d", jobId, doc);
  return requestRoot + name;
}

}  // namespace

std::vector<std::string> JobDocumentAttributes(const std::string& ppd) {
  std::vector<std::string> names = {"all", "job-printer-uri", "job-state", "number-of-documents", "document-format",
                                    "document-format-supplied", "document-format-detected"};
  names.insert(names.end(), std::begin(kFilterSettings), std::end(kFilterSettings));
  // "*OpenUI *PageSize/Media Size: PickOne", also "*JCLOpenUI".
  for (std::size_t at = ppd.find("OpenUI *"); at != std::string::npos; at = ppd.find("OpenUI *", at + 1)) {
    const std::size_t from = at + 8;
    std::size_t to = from;
    while (to < ppd.size() && ppd[to] != '/' && ppd[to] != ':' && ppd[to] != ' ' && ppd[to] != '\n') ++to;
    if (to > from && to - from < 64) names.push_back(ppd.substr(from, to - from));
  }
  return names;
}

int ReadJobDocuments(ipp_t* response, const std::string& requestRoot, DWORD jobId, JobDocuments& out) {
  int count = 0;
  std::string jobFormat;
  std::vector<std::string> sheets;  // the banners before and after the documents, "none" for none
  std::vector<std::string> formats;  // by document: detected when CUPS typed it, else as supplied
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (!name || ippGetGroupTag(a) != IPP_TAG_JOB) continue;
    const ipp_tag_t tag = ippGetValueTag(a);
    if (!std::strcmp(name, "number-of-documents")) count = ippGetInteger(a, 0);
    else if (!std::strcmp(name, "document-format")) jobFormat = ValueText(a, 0);
    else if (!std::strcmp(name, "job-sheets"))
      for (int i = 0; i < ippGetCount(a); ++i) sheets.push_back(ValueText(a, i));
    else if (!std::strcmp(name, "document-format-supplied")) formats.push_back(ValueText(a, 0));
    else if (!std::strcmp(name, "document-format-detected")) {
      if (formats.empty()) formats.emplace_back();
      formats.back() = ValueText(a, 0);
    }
    if (Describes(name) || tag == IPP_TAG_NOVALUE || tag == IPP_TAG_URI || tag == IPP_TAG_URISCHEME ||
        tag == IPP_TAG_MIMETYPE || tag == IPP_TAG_BEGIN_COLLECTION || tag == IPP_TAG_CHARSET ||
        tag == IPP_TAG_LANGUAGE)
      continue;
    std::string value;
    for (int i = 0; i < ippGetCount(a); ++i) {
      if (i) value += ',';
      value += ValueText(a, i);
    }
    out.options.emplace_back(name, value);
  }
  count = std::max(count, 1);
  // The scheduler puts a job's banner sheets among its spool files, first and last, with no format
  // of their own: they are not the documents of the job's owner.
  int first = 1, last = count;
  if (!sheets.empty() && sheets[0] != "none" && IsBannerFile(SpoolFile(requestRoot, jobId, first))) ++first;
  if (sheets.size() > 1 && sheets[1] != "none" && last >= first && IsBannerFile(SpoolFile(requestRoot, jobId, last)))
    --last;
  const int documents = last - first + 1;
  // Each document's format follows the order in which CUPS took them; when that cannot be told,
  // a job of one document has the job's format.
  if (static_cast<int>(formats.size()) != documents)
    formats.assign(static_cast<std::size_t>(std::max(documents, 0)), documents == 1 ? jobFormat : "");
  for (int doc = first; doc <= last; ++doc) {
    const std::string path = SpoolFile(requestRoot, jobId, doc);
    if (access(path.c_str(), F_OK) == 0) out.documents.push_back({path, formats[static_cast<std::size_t>(doc - first)]});
  }
  return count;
}

}  // namespace platform::spooler
