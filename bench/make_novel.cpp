// make_novel: writes a synthetic GBK novel for the benchmarks.
//
//   make_novel OUTPUT SIZE_MIB [SEED]
//
// The same arguments always give the same bytes. The novel looks like the files the tool is
// meant for: a title and a short preface, a contents list (entries use a full-width space
// after 章, as many contents lists do, so they are not headings), then chapters of about
// 7.5 KB each in the common heading forms (第一章 标题, 第12章 标题, 第一百二十三章 标题,
// some indented with full-width spaces, some with two spaces), volume lines every few hundred
// chapters, and body paragraphs with near misses such as 第一次, 第二章节 and 章 followed by a
// full-width space. Body text has no ASCII space, so every heading line is a chapter start.
// CRLF line ends. Text is drawn from common words, which makes the lead byte B5 (的, 地, 得,
// 到, 道, 等, 点, 当, 但 ...) as frequent as in real Chinese prose.
//
// Prints one summary line: bytes, chapters (= heading lines) and B5 DA pairs.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::int64_t kBytesPerChapter = 7540;  // 128 MiB -> about 17,800 chapters

// splitmix64: small, fast and the same on every platform, unlike std::uniform_*.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n) for the small n used here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

std::string toGbk(std::string_view utf8) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("make_novel: iconv_open CP936");
    std::exit(1);
  }
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
    std::fprintf(stderr, "make_novel: word not in GBK: %.*s\n", static_cast<int>(utf8.size()),
                 utf8.data());
    std::exit(1);
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

std::vector<std::string> toGbkList(std::initializer_list<std::string_view> words) {
  std::vector<std::string> out;
  for (auto w : words) out.push_back(toGbk(w));
  return out;
}

// Chinese numerals as used in chapter numbers: 一, 十二, 一百零五, 一万七千八百.
std::string chineseNumber(int n) {
  static const char* const digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  static const char* const units[] = {"千", "百", "十", ""};
  auto section = [&](int v, bool leadingZero) {
    std::string s;
    bool zero = leadingZero;
    const int parts[] = {v / 1000, v / 100 % 10, v / 10 % 10, v % 10};
    for (int i = 0; i < 4; ++i) {
      if (parts[i] == 0) {
        if (!s.empty()) zero = true;
        continue;
      }
      if (zero) s += digits[0];
      zero = false;
      if (!(i == 2 && parts[i] == 1 && s.empty() && !leadingZero && v < 20)) s += digits[parts[i]];
      s += units[i];
    }
    return s;
  };
  if (n < 10000) return section(n, false);
  std::string s = section(n / 10000, false) + "万";
  const int low = n % 10000;
  if (low > 0) s += section(low, low < 1000);
  return s;
}

struct Vocabulary {
  std::vector<std::string> names, nouns, verbs, adjectives, adverbs, places, titleWords, nearMisses,
      endings;
  std::string de, comma, fullStop, openQuote, closeQuote, said, indent, crlf, chapterSep, chapter,
      volume, di, contents;
};

Vocabulary makeVocabulary() {
  Vocabulary v;
  v.names = toGbkList({"林晓云", "陈远", "周老伯", "苏青", "韩立", "沈默", "王掌柜", "小六子",
                       "李道长", "白衣少年", "赵将军", "柳如烟", "萧长风", "老船夫", "慕容姑娘"});
  v.nouns = toGbkList({"山门", "长剑", "书信", "灯火", "江水", "城墙", "马车", "客栈", "月光",
                       "石阶", "旧事", "消息", "药方", "铜钱", "古琴", "雨声", "秘籍", "令牌",
                       "弟子", "师父", "掌门", "院子", "茶水", "衣袖", "背影", "脚步", "心事",
                       "道理", "地图", "点心", "大门", "时候", "东西", "地方", "事情", "样子",
                       "眼睛", "声音", "手指", "身体", "力量", "机会", "办法", "问题", "世界"});
  v.verbs = toGbkList({"看见",     "想起", "走进", "说起", "知道", "得到",     "等着",   "点头",
                       "回来",     "拿起", "放下", "推开", "握住", "望着",     "听见",   "记住",
                       "觉得",     "发现", "打开", "收起", "停下", "跟着",     "来到",   "离开",
                       "留下",     "带着", "找回", "递给", "抬起", "叹了口气", "笑了笑", "摇了摇头",
                       "皱起眉头", "看着", "担心", "答应", "守着", "到达",     "问起",   "读懂",
                       "打算",     "送来", "写下"});
  v.adjectives = toGbkList({"淡淡", "冷冷", "远远", "大大", "小小", "长长", "静静", "慢慢",
                            "古老", "安静", "明亮", "陌生", "熟悉", "奇怪", "短短", "轻轻",
                            "得意", "单薄", "破旧", "独特", "朦胧", "清冷", "温暖", "年轻"});
  v.adverbs = toGbkList({"忽然", "终于", "已经", "还是", "但是", "当然", "似乎", "立刻", "渐渐",
                         "果然", "的确", "大概", "顿时", "再也", "并不", "仿佛", "只是", "依旧",
                         "随后", "原来", "竟然", "一直", "悄悄", "总算", "正要"});
  v.places = toGbkList({"青石巷", "落霞镇", "云雾山", "东海", "京城", "北门", "渡口", "竹林",
                        "古道", "后山", "藏书阁", "大殿", "长街", "河边", "城外"});
  v.titleWords = toGbkList({"风起", "夜雨", "故人", "初见", "离别", "归来", "山门", "旧梦",
                            "长街", "秘密", "试炼", "交锋", "转机", "暗流", "重逢", "远行",
                            "来信", "灯火", "决断", "余波", "真相", "少年", "江湖", "誓言"});
  v.nearMisses = toGbkList({"第一次", "第二章节", "这一章　", "第三天", "第十二章里", "第二次",
                            "第一百回", "写完第五章以后", "次第", "第几章", "文章　"});
  v.endings = toGbkList({"。", "。", "。", "！", "？", "……"});
  v.de = toGbk("的");
  v.comma = toGbk("，");
  v.fullStop = toGbk("。");
  v.openQuote = toGbk("“");
  v.closeQuote = toGbk("”");
  v.said = toGbk("说：");
  v.indent = toGbk("　　");
  v.crlf = "\r\n";
  v.chapterSep = toGbk("　");
  v.chapter = toGbk("章");
  v.volume = toGbk("卷");
  v.di = toGbk("第");
  v.contents = toGbk("目录");
  return v;
}

class NovelWriter {
 public:
  NovelWriter(const Vocabulary& v, Rng& rng) : v_(v), rng_(rng) {}

  const std::string& pick(const std::vector<std::string>& list) {
    return list[rng_.below(list.size())];
  }

  std::string title() {
    std::string t = pick(v_.titleWords);
    if (rng_.chance(40)) t += pick(v_.titleWords);
    if (rng_.chance(15)) t += v_.de + pick(v_.nouns);
    return t;
  }

  std::string number(int chapter, bool arabic) {
    return arabic ? std::to_string(chapter) : toGbk(chineseNumber(chapter));
  }

  // 的 in about half the places it could stand, as in real prose (about 4% of characters).
  std::string de() { return rng_.chance(50) ? v_.de : std::string(); }

  void clause(std::string& out) {
    switch (rng_.below(6)) {
      case 0:
        out += pick(v_.names) + pick(v_.adverbs) + pick(v_.verbs) + pick(v_.adjectives) + de() +
               pick(v_.nouns);
        break;
      case 1:
        out += pick(v_.places) + de() + pick(v_.nouns) + pick(v_.adverbs) + pick(v_.verbs);
        break;
      case 2:
        out += pick(v_.adjectives) + de() + pick(v_.nouns) + pick(v_.verbs) + pick(v_.names) +
               de() + pick(v_.nouns);
        break;
      case 3:
        out += pick(v_.names) + v_.said + v_.openQuote + pick(v_.adverbs) + pick(v_.verbs) +
               pick(v_.nouns) + v_.closeQuote;
        break;
      case 4:
        out += pick(v_.adverbs) + pick(v_.verbs) + pick(v_.places) + de() + pick(v_.nouns);
        break;
      default:
        out += pick(v_.nouns) + de() + pick(v_.nouns) + pick(v_.adverbs) + pick(v_.adjectives);
        break;
    }
  }

  void paragraph(std::string& out) {
    out += v_.indent;
    const std::size_t sentences = 2 + rng_.below(4);
    for (std::size_t s = 0; s < sentences; ++s) {
      const std::size_t clauses = 1 + rng_.below(3);
      for (std::size_t c = 0; c < clauses; ++c) {
        if (c > 0) out += v_.comma;
        clause(out);
        if (rng_.chance(4)) out += pick(v_.nearMisses);
      }
      out += pick(v_.endings);
    }
    out += v_.crlf;
  }

  std::string heading(int chapter) {
    std::string h;
    const std::size_t form = rng_.below(20);
    const bool arabic = form >= 8 && form < 14;
    if (form >= 14 && form < 17) h += v_.indent;  // indented with full-width spaces
    h += v_.di + number(chapter, arabic) + v_.chapter;
    h += form == 17 ? "  " : " ";
    h += title();
    if (form == 18) h += " ";  // a trailing space, kept in the heading
    return h;
  }

 private:
  const Vocabulary& v_;
  Rng& rng_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_novel OUTPUT SIZE_MIB [SEED]\n");
    return 2;
  }
  const std::string output = argv[1];
  char* end = nullptr;
  const double mib = std::strtod(argv[2], &end);
  if (*end != '\0' || !(mib > 0) || mib >= 2047) {
    std::fprintf(stderr, "make_novel: SIZE_MIB must be a number between 0 and 2047\n");
    return 2;
  }
  const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;

  const std::int64_t target = static_cast<std::int64_t>(mib * 1024 * 1024);
  const int chapters = static_cast<int>(std::max<std::int64_t>(1, target / kBytesPerChapter));

  Rng rng(seed);
  const Vocabulary v = makeVocabulary();
  NovelWriter w(v, rng);

  std::FILE* f = std::fopen(output.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "make_novel: cannot create %s: %s\n", output.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::int64_t written = 0;
  std::int64_t pairs = 0;
  auto flush = [&](std::string& chunk) {
    for (std::size_t i = 0; i + 1 < chunk.size(); ++i) {
      if (static_cast<unsigned char>(chunk[i]) == 0xB5 &&
          static_cast<unsigned char>(chunk[i + 1]) == 0xDA)
        ++pairs;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      std::fprintf(stderr, "make_novel: write failed: %s\n", std::strerror(errno));
      std::exit(1);
    }
    written += static_cast<std::int64_t>(chunk.size());
    chunk.clear();
  };
  // Chunks end with CRLF, so a B5 DA pair never spans two of them.

  std::string chunk;
  chunk += toGbk("《") + w.title() + w.title() + toGbk("》") + v.crlf;
  chunk += toGbk("作者：无名氏") + v.crlf + v.crlf;
  chunk += toGbk("内容简介：") + v.crlf;
  w.paragraph(chunk);
  w.paragraph(chunk);
  chunk += v.crlf + v.contents + v.crlf;
  for (int c = 1; c <= chapters; ++c) {
    chunk += v.di + w.number(c, false) + v.chapter + v.chapterSep + w.title() + v.crlf;
    if (chunk.size() > (1 << 20)) flush(chunk);
  }
  chunk += v.crlf;
  flush(chunk);

  for (int c = 1; c <= chapters; ++c) {
    if (c % 400 == 1) {
      chunk += v.di + w.number(c / 400 + 1, false) + v.volume + v.chapterSep + w.title() + v.crlf +
               v.crlf;
    }
    chunk += w.heading(c) + v.crlf;
    // Spread what is left evenly over the chapters still to come.
    const std::int64_t budget = (target - written) / (chapters - c + 1);
    while (static_cast<std::int64_t>(chunk.size()) < budget) w.paragraph(chunk);
    chunk += v.crlf;
    flush(chunk);
  }
  if (std::fclose(f) != 0) {
    std::fprintf(stderr, "make_novel: write failed: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("%s: %lld bytes, %d chapters, %lld B5 DA pairs\n", output.c_str(),
              static_cast<long long>(written), chapters, static_cast<long long>(pairs));
  return 0;
}
