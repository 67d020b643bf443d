/*
 * Builds the run's table of local-code-page texts on first use and tests add statuses against it
 * by exact comparison.
 */
#include "crm/crm_texts.h"

#include "text/code_page.h"

namespace marlowen {

const CrmTexts& Texts() {
  // Filled by position: the entries must keep the field order of CrmTexts, since a swapped pair
  // would still compile. Initialisation of a local static is thread-safe, so any thread may call
  // first.
  static const CrmTexts texts = {
      Utf8ToLocal("参数不正确"),
      Utf8ToLocal("访问受限"),
      Utf8ToLocal("添加会员信息失败"),
      Utf8ToLocal("添加标签成功"),
      Utf8ToLocal("添加成功"),
      Utf8ToLocal("添加失败"),
      Utf8ToLocal("标签成功"),
      Utf8ToLocal("标签失败"),
      Utf8ToLocal("帐号过长"),
      Utf8ToLocal("编码无法表示"),
      Utf8ToLocal("参数不正常，请稍后..."),
      Utf8ToLocal("网络访问受限，先歇一分钟"),
      Utf8ToLocal("差不多满五千了，换个店铺吧"),
      Utf8ToLocal("已满，改用"),
      Utf8ToLocal("已添加"),
      Utf8ToLocal("个"),
      Utf8ToLocal("成功获取权限"),
      Utf8ToLocal("获取权限失败"),
      Utf8ToLocal("处理完毕"),
      Utf8ToLocal("已停止"),
      Utf8ToLocal("登录已失效，请在“登录”页重新登录后再开始添加"),
      Utf8ToLocal("连接不上淘宝，已停止添加。网络恢复后可用“任务”菜单继续"),
      Utf8ToLocal("请先获取标签并选择一个标签"),
      Utf8ToLocal("已跳过"),
      Utf8ToLocal("已在标签中"),
  };
  return texts;
}

bool IsUnworkableStatus(const std::string& addStatus) {
  // An empty status or "添加失败" gives false, so those rows stay workable.
  return addStatus == Texts().accountTooLong || addStatus == Texts().unrepresentable;
}

}  // namespace marlowen
