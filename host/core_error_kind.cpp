/*
 * Answers two separate questions about a failure code of the core: which kind it is, for code to
 * branch on, and what to tell the user, in Chinese and worded by whether the source is remote.
 * Both are stateless switches, and a code they do not list lands in the default.
 */
#include "host/core_error_kind.h"

#include "core/include/ovidra_core.h"

namespace ovidra::coreovra {

// The view points at string literals, so it stays valid after the call.
std::string_view core_error_kind(std::int32_t code) {
  switch (code) {
    case OVRA_ERR_EOF:
      return "endOfStream";
    case OVRA_ERR_FAILED:
    case OVRA_ERR_SEEK_IO:
    case OVRA_ERR_TIMED_OUT:
      return "network";
    case OVRA_ERR_STALE:
    case OVRA_ERR_CURSOR_STALE:
      return "stale";
    default:
      return "other";
  }
}

std::string core_error_text(std::int32_t code, bool remote) {
  switch (code) {
    case OVRA_ERR_INVALID:
      return "播放器拒绝了这次操作";
    case OVRA_ERR_DEMUX_OPEN:
      return remote ? "无法打开这个网络媒体" : "该文件不是可播放的媒体，无法识别它的格式";
    case OVRA_ERR_NO_STREAMS:
      return "媒体里没有可播放的视频或音频";
    case OVRA_ERR_DECODER:
      return "没有能解码这个媒体编码的解码器";
    case OVRA_ERR_SEEK_IO:
      return remote ? "定位时网络读取失败" : "定位时读取文件失败";
    case OVRA_ERR_NO_MEMORY:
    case OVRA_ERR_SEEK_NO_MEMORY:
      return "内存不足，无法继续播放";
    case OVRA_ERR_FAILED:
      return remote ? "网络读取失败，播放中断" : "读取媒体文件失败";
    case OVRA_ERR_EOF:
      return remote ? "网络媒体在结尾之前中断了" : "文件在结尾之前就结束了，可能不完整";
    case OVRA_ERR_UNSUPPORTED:
      return "不支持这种光盘映像或杜比视界输出";
    case OVRA_ERR_DRAIN:
      return "解码器在读到媒体结尾时出错，播放已停止";
    case OVRA_ERR_STALE:
    case OVRA_ERR_CURSOR_STALE:
      return "媒体来源已经改变，播放已停止";
    case OVRA_ERR_TIMED_OUT:
      return remote ? "网络读取超时" : "读取媒体超时";
    default:
      // The number stays in the text, so that a code without its own words can still be told
      // apart.
      return "播放失败（错误码 " + std::to_string(code) + "）";
  }
}

}  // namespace ovidra::coreovra
