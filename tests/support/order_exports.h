#pragma once

// Order exports as the seller center writes them: CSV in GBK, thirty columns, the buyer
// under "买家会员名", order numbers as ="…" so spreadsheets keep them as text, addresses
// with line breaks and remarks with commas and quotes inside quoted fields, CR LF lines.

#include <string>
#include <vector>

#include "text/code_page.h"

namespace marlowen::testing {

inline constexpr int kExportColumns = 30;
inline constexpr int kBuyerColumn = 1;

inline std::vector<std::string> ExportHeader() {
  return {"订单编号", "买家会员名", "买家支付宝账号", "买家应付货款", "买家应付邮费", "买家支付积分", "总金额",
          "返点积分", "买家实际支付金额", "买家实际支付积分", "订单状态", "买家留言", "收货人姓名", "收货地址",
          "运送方式", "联系电话", "联系手机", "订单创建时间", "订单付款时间", "宝贝标题", "宝贝种类",
          "物流单号", "物流公司", "订单备注", "宝贝总数量", "店铺Id", "店铺名称", "订单关闭原因", "卖家服务费",
          "买家服务费"};
}

// One CSV field as the seller center writes it: numbers that must stay text as ="…", fields
// with a comma, a quote or a line break in quotes with the quotes doubled.
inline std::string ExportField(const std::string& value, bool keepAsText) {
  if (keepAsText) return "=\"" + value + "\"";
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// The UTF-8 cells of order `i` for buyer `buyer`.
inline std::vector<std::string> ExportRow(int i, const std::string& buyer) {
  std::vector<std::string> row(kExportColumns);
  row[0] = std::to_string(3000000000000000000LL + i);
  row[kBuyerColumn] = buyer;
  row[2] = "buyer" + std::to_string(i) + "@example.com";
  row[3] = std::to_string(10 + i % 90) + ".00";
  row[10] = "交易成功";
  row[11] = i % 7 == 0 ? "请发\"顺丰\"，谢谢, 急用" : "";
  row[12] = "收货人" + std::to_string(i % 100);
  row[13] = "浙江省 杭州市\n西湖区 文三路" + std::to_string(i % 1000) + "号";
  row[16] = "'138" + std::to_string(10000000 + i % 90000000);
  row[17] = "2024-05-12 10:" + std::to_string(10 + i % 50) + ":00";
  row[19] = "夏季新款连衣裙 女";
  row[21] = std::to_string(700000000000LL + i);
  row[22] = "中通快递";
  for (int c = 23; c < kExportColumns; ++c) row[c] = c % 2 ? "0" : "";
  return row;
}

// The file's bytes (GBK) for the given rows (UTF-8 cells), header first.
inline std::string ExportCsv(const std::vector<std::vector<std::string>>& rows) {
  std::string utf8;
  const auto line = [&utf8](const std::vector<std::string>& cells, bool header) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) utf8 += ',';
      utf8 += ExportField(cells[c], !header && (c == 0 || c == 21));
    }
    utf8 += "\r\n";
  };
  line(ExportHeader(), true);
  for (const auto& row : rows) line(row, false);
  return Utf8ToLocal(utf8);
}

}  // namespace marlowen::testing
