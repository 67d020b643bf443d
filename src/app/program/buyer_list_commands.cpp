#include "app/program/buyer_list_commands.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/program/buyer_id_rules.h"
#include "app/qt_backends/local_text.h"
#include "app/qt_backends/qt_desktop.h"
#include "app/widgets/open_file_dialog.h"
#include "platform/desktop.h"
#include "platform/message_pump.h"
#include "platform/system_error_words.h"
#include "text/text_line_reader.h"
#include "text/file_encoding.h"

namespace marlowen {

namespace {

// The most rows one import reads. A million buyers is more than a shop works through in
// a long while, fits one sheet of an exported workbook (1048575 rows) and costs the list
// about 50 MB; the hundreds of millions of lines of a broken file would take all memory.
constexpr int kMaxImportedRows = 1000000;

std::string Local(const char* utf8) { return QStringToLocal(QString::fromUtf8(utf8)); }

// The file's name as the system spells it: the box holds any script, where the local code
// page would show a "?" for a character it lacks.
QString ShownName(const std::string& fileName) { return QFile::decodeName(QByteArray::fromStdString(fileName)); }

void ReportUnreadable(const std::string& fileName, const std::string& why) {
  ShowInfoText(QString::fromUtf8("无法读取文件：") + ShownName(fileName) + "\n" + LocalToQString(why));
}

// Why the import read less than the whole file, when it did.
void ReportCutShort(const std::string& fileName, const TextLineReader& reader, int rows, bool atLimit) {
  if (reader.Failed()) {
    ReportUnreadable(fileName, Local("读取时出错"));
  } else if (atLimit) {
    ShowInfoText(QString::fromUtf8("已读入 %1 行，一次导入最多 %2 行：文件其余的行没有读入。\n%3")
                     .arg(rows)
                     .arg(kMaxImportedRows)
                     .arg(ShownName(fileName)));
  } else if (reader.ZeroByteLine() > 0) {
    ShowInfoText(QString::fromUtf8("文件第 %1 行有一个零字节：导入在此结束，它后面的内容都没有读入。\n%2")
                     .arg(reader.ZeroByteLine())
                     .arg(ShownName(fileName)));
  }
}

struct DecodedFile {
  ByteSource read;
  bool converted = false;
  DetectedEncoding encoding;
};

// The file's encoding is judged on all of its text; the window keeps answering meanwhile.
DecodedFile Decode(OpenedFile file) {
  JudgedText judged = JudgeFileText(std::move(file), [] { ProcessPendingMessages(); });
  return {ToLocalSource(std::move(judged.text), judged.encoding.encoding),
          judged.encoding.encoding != FileEncoding::kLocal, judged.encoding};
}

// A file that read well both ways: the seller learns which reading was taken and what to do
// if the IDs look wrong.
void ReportCloseCall(const std::string& fileName, const DetectedEncoding& encoding) {
  if (!encoding.closeCall) return;
  const bool utf8 = encoding.encoding == FileEncoding::kUtf8;
  ShowInfoText(QString::fromUtf8("这个文件既可以按UTF-8读，也可以按GBK读，已按%1读入。\n"
                                 "如果旺旺号显示成乱码，请用记事本把文件另存为“%2”编码后再导入。\n%3")
                   .arg(QString::fromUtf8(utf8 ? "UTF-8" : "GBK"))
                   .arg(QString::fromUtf8(utf8 ? "ANSI" : "带有BOM的UTF-8"))
                   .arg(ShownName(fileName)));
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
  std::fprintf(stderr, "reading a file: %s\n", SystemErrorDetail(error).c_str());
  return Local(SystemErrorWords(error).c_str());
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
  DecodedFile decoded = Decode(std::move(file));
  TextLineReader reader(std::move(decoded.read));
  reader.SetLineLimit(kKeptLineBytes);
  int number = 0;
  ImportedRow imported;
  std::string& line = imported.wangwangId;
  while (!reader.AtEnd() && number < kMaxImportedRows) {
    line.assign(reader.NextLine());
    // The mark comes with the row: a run going on meanwhile never takes such a row for a buyer.
    imported.mark = ImportStatus(line, decoded.converted, reader.LastLineCut());
    imported.number = std::to_string(++number);
    list.AppendImportedRow(imported);
    ProcessPendingMessages();
  }
  ReportCutShort(dialog.FileName(), reader, number, number >= kMaxImportedRows && !reader.AtEnd());
  ReportCloseCall(dialog.FileName(), decoded.encoding);
}

void CopyBuyerId(const ListControl& list) {
  CurrentDesktop().SetClipboardText(list.CellText(list.SelectedRow(), BuyerCell::kWangwangId));
}

}  // namespace marlowen
