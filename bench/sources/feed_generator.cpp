#include "feed_generator.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace kestrova::bench {
namespace {

constexpr const char* kSentences[] = {
    "<p>Wytrzymała obudowa z tworzywa wzmacnianego włóknem szklanym.</p>",
    "<ul><li>Moc: 850 W</li><li>Prędkość: 0–3000 obr./min</li></ul>",
    "<p>Zestaw zawiera walizkę, uchwyt boczny i ogranicznik głębokości.</p>",
    "<p><strong>Gwarancja 24 miesiące</strong> &amp; serwis w Polsce.</p>",
    "<table><tr><td>Masa</td><td>2,4 kg</td></tr></table>",
};

std::string description(std::size_t product, std::size_t bytes) {
  std::string out;
  for (std::size_t i = product; out.size() < bytes; ++i) out += kSentences[i % 5];
  return out;
}

}  // namespace

std::string feed_start() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<produkty>\n"; }

std::string feed_end() { return "</produkty>\n"; }

std::string feed_product(std::size_t i, std::size_t description_bytes) {
  return fmt::format(
      "  <produkt waga=\"{}\" wymiar_w=\"mm\" wymiar_g=\"mm\" wymiar_s=\"cm\">\n"
      "    <numer>{}</numer>\n"
      "    <indeks_katalogowy>AW-{:06}</indeks_katalogowy>\n"
      "    <nazwa><![CDATA[Wiertarka udarowa {} W model {}]]></nazwa>\n"
      "    <cena_tylko_netto>{},{:02}</cena_tylko_netto>\n"
      "    <vat>23</vat>\n"
      "    <stan_liczbowy>{}</stan_liczbowy>\n"
      "    <producent>Producent {}</producent>\n"
      "    "
      "<kategoria_wielopoziomowa>Elektronarzędzia/Wiertarki/Udarowe</kategoria_wielopoziomowa>\n"
      "    <opis_html><![CDATA[{}]]></opis_html>\n"
      "    <kod_kreskowy>590{:010}</kod_kreskowy>\n"
      "    <zdjecia_list>\n"
      "      <zdjecie>https://img.example.pl/produkty/{}/1.jpg</zdjecie>\n"
      "      <zdjecie>https://img.example.pl/produkty/{}/2.jpg</zdjecie>\n"
      "      <zdjecie>https://img.example.pl/produkty/{}/3.jpg</zdjecie>\n"
      "    </zdjecia_list>\n"
      "    <waga>{},{}</waga>\n"
      "    <wymiar_w>{}</wymiar_w>\n"
      "    <wymiar_g>{}</wymiar_g>\n"
      "    <wymiar_s>{}</wymiar_s>\n"
      "    <cena_jednostka>szt.</cena_jednostka>\n"
      "  </produkt>\n",
      i % 3 == 0 ? "g" : "kg", i, i, 500 + i % 1000, i, 10 + i % 990, i % 100, i % 250, i % 40,
      description(i, description_bytes), i, i, i, i, i % 5, i % 10, 100 + i % 400, 50 + i % 300,
      10 + i % 90);
}

std::size_t write_feed(const std::filesystem::path& file, std::size_t products,
                       std::size_t description_bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  std::size_t size = 0;
  const auto put = [&](const std::string& text) {
    size += std::fwrite(text.data(), 1, text.size(), out.get());
  };
  put(feed_start());
  for (std::size_t i = 1; i <= products; ++i) put(feed_product(i, description_bytes));
  put(feed_end());
  return size;
}

}  // namespace kestrova::bench
