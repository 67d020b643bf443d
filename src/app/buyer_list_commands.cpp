#include "app/buyer_list_commands.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>
#include <string>
#include <string_view>

#include "app/buyer_id_rules.h"
#include "app/local_text.h"
#include "app/open_file_dialog.h"
#include "platform/desktop.h"
#include "platform/message_pump.h"
#include "platform/text_file.h"
#include "text/file_encoding.h"

namespace marlowen {

namespace {

// Enough of the file's start for the charset detection.
constexpr std::size_t kDetectionBytes = 1 << 16;

std::string Local(const char* utf8) { return QStringToLocal(QString::fromUtf8(utf8)); }

void ReportUnreadable(const std::string& fileName, const std::string& why) {
  ShowInfoMessage(Local("无法读取文件：") + QStringToLocal(QFile::decodeName(QByteArray::fromStdString(fileName))) +
                  "\n" + why);
}

struct DecodedFile {
  ByteSource read;
  bool converted = false;
};

// Reads the start of the file for the detection; the reader gets it back in front of the rest.
DecodedFile Decode(ByteSource file) {
  std::string start(kDetectionBytes, '\0');
  std::size_t got = 0;
  std::ptrdiff_t n = 0;
  while (got < start.size() && (n = file(start.data() + got, start.size() - got)) > 0) got += static_cast<std::size_t>(n);
  start.resize(got);
  const DetectedEncoding detected = DetectFileEncoding(start);
  start.erase(0, detected.markBytes);
  ByteSource rest = n < 0 ? ByteSource([](char*, std::size_t) -> std::ptrdiff_t { return -1; }) : std::move(file);
  return {ToLocalSource(PrependBytes(std::move(start), std::move(rest)), detected.encoding),
          detected.encoding != FileEncoding::kLocal};
}

}  // namespace

std::string FileProblemText(FileProblem problem, int error) {
  switch (problem) {
    case FileProblem::kMissing: return Local("文件不存在");
    case FileProblem::kNoPermission: return Local("没有读取这个文件的权限");
    case FileProblem::kFolder: return Local("这是一个文件夹，不是文件");
    case FileProblem::kNotRegularFile: return Local("这不是普通文件（管道或设备）");
    case FileProblem::kOther:
    case FileProblem::kNone: break;
  }
  return Local(std::strerror(error));
}

void ImportBuyerList(ListControl& list, OpenFileDialog& dialog) {
  if (list.RowCount() > 2) return;
  dialog.Show();
  // Cancelled before any file was chosen: nothing to read and nothing to say.
  if (dialog.FileName().empty()) return;
  OpenedFile file = OpenRegularFile(dialog.FileName());
  if (file.problem != FileProblem::kNone) {
    ReportUnreadable(dialog.FileName(), FileProblemText(file.problem, file.error));
    return;
  }
  DecodedFile decoded = Decode(std::move(file.read));
  TextLineReader reader(std::move(decoded.read));
  reader.SetLineLimit(kKeptLineBytes);
  int number = 0;
  std::string line;
  while (!reader.AtEnd()) {
    line.assign(reader.NextLine());
    const std::string& status = ImportStatus(line, decoded.converted, reader.LastLineCut());
    const int row = list.AppendRow();
    // The status first: a run going on meanwhile never takes such a row for a buyer.
    if (!status.empty()) list.SetCellText(row, 2, status);
    list.SetCellText(row, 1, line);
    list.SetCellText(row, 0, std::to_string(++number));
    ProcessPendingMessages();
  }
  if (reader.Failed()) ReportUnreadable(dialog.FileName(), Local("读取时出错"));
}

void CopyBuyerId(const ListControl& list) {
  CurrentDesktop().SetClipboardText(list.CellText(list.SelectedRow(), 1));
}

}  // namespace marlowen
