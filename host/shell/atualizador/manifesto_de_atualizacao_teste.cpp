/*
 * Exercises ler_manifesto, data_rfc3339_valida and conferir_comentario_assinado against a manifest
 * built in code with nlohmann::json and dumped to text. manifesto() returns one valid document
 * with two targets. Each failing case changes a fresh copy of it so that exactly one thing is
 * wrong. Failures are matched by a fragment of the error text, so any rewording of a message must
 * keep these fragments.
 */
#include "shell/atualizador/manifesto_de_atualizacao.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using Json = nlohmann::json;

// The two targets differ in url and signature, so the checks below prove that reading for
// kAlvoDaAtualizacao picks the linux entry and not merely the first one.
Json manifesto() {
  return {{"version", "v0.32.0"},
          {"notes", "Correções e melhorias"},
          {"pub_date", "2026-12-16T11:33:55Z"},
          {"platforms",
           {{"windows-x86_64", {{"url", "https://x/w.exe"}, {"signature", "w"}}},
            {"linux-x86_64", {{"url", "https://x/l.tar.gz"}, {"signature", "c2ln"}}}}}};
}

TEST(Manifesto, LeOAlvoDesteHost) {
  auto m = ler_manifesto(manifesto().dump(), kAlvoDaAtualizacao);
  ASSERT_TRUE(m) << m.erro();
  EXPECT_EQ(m.valor().texto_da_versao, "0.32.0");  // the leading "v" dropped
  // "v0.32.0" parses with minor number 32.
  EXPECT_EQ(m.valor().versao.menor, 32u);
  EXPECT_EQ(m.valor().notas, "Correções e melhorias");
  EXPECT_EQ(m.valor().data, "2026-12-16T11:33:55Z");
  EXPECT_EQ(m.valor().url, "https://x/l.tar.gz");
  EXPECT_EQ(m.valor().assinatura, "c2ln");

  // Removing notes and setting pub_date to null both count as absent and give empty fields rather
  // than errors.
  Json sem_opcionais = manifesto();
  sem_opcionais.erase("notes");
  sem_opcionais["pub_date"] = nullptr;
  // A version with pre-release and build parts is accepted and kept character for character.
  sem_opcionais["version"] = "1.0.0-rc.1+b7";
  auto n = ler_manifesto(sem_opcionais.dump(), kAlvoDaAtualizacao);
  ASSERT_TRUE(n) << n.erro();
  EXPECT_EQ(n.valor().notas, "");
  EXPECT_EQ(n.valor().data, "");
  EXPECT_EQ(n.valor().texto_da_versao, "1.0.0-rc.1+b7");
}

TEST(Manifesto, RecusaComUmTextoClaro) {
  // Builds a fresh copy of the valid manifest, applies one change and returns the JSON text, so no
  // case affects another.
  auto com = [](auto mudar) {
    Json m = manifesto();
    mudar(m);
    return m.dump();
  };
  struct Caso {
    std::string json;
    std::string erro;
  };
  // Each input must fail, and its error must contain the case's fragment.
  for (const Caso& c : {
           Caso{"", "not valid JSON"},
           Caso{"{\"version\": ", "not valid JSON"},
           Caso{"[1]", "not a JSON object"},
           Caso{com([](Json& m) { m.erase("version"); }), "no `version`"},
           Caso{com([](Json& m) { m["version"] = 32; }), "`version` is not a text"},
           Caso{com([](Json& m) { m["version"] = "0.32"; }), "not a semantic version"},
           Caso{com([](Json& m) { m["version"] = "vv0.32.0"; }), "not a semantic version"},
           Caso{com([](Json& m) { m["version"] = "V0.32.0"; }), "not a semantic version"},
           Caso{com([](Json& m) { m["notes"] = Json::array(); }), "`notes` is not a text"},
           Caso{com([](Json& m) { m["pub_date"] = "16/12/2026"; }), "RFC 3339"},
           Caso{com([](Json& m) { m.erase("platforms"); }), "no `platforms`"},
           Caso{com([](Json& m) { m["platforms"].erase("linux-x86_64"); }), "nothing for linux-x86_64"},
           Caso{com([](Json& m) { m["platforms"]["linux-x86_64"] = "x"; }), "not an object"},
           Caso{com([](Json& m) { m["platforms"]["linux-x86_64"].erase("url"); }), "no `url`"},
           Caso{com([](Json& m) { m["platforms"]["linux-x86_64"]["signature"] = ""; }), "empty url or signature"},
           Caso{std::string(kTamanhoMaximoDoManifesto + 1, ' '), "larger than 1 MiB"},
       }) {
    // Every case passes through the size test, the JSON parse and the field checks in that order.
    // The all-space input over the limit therefore reports its size, not invalid JSON.
    auto m = ler_manifesto(c.json, kAlvoDaAtualizacao);
    ASSERT_FALSE(m) << c.json.substr(0, 200);
    EXPECT_NE(m.erro().find(c.erro), std::string::npos) << m.erro();
  }
}

TEST(Manifesto, DatasRfc3339) {
  // Accepted forms: lowercase separator and zone, a space instead of 'T', a fraction with an
  // offset, and second 60 with a negative offset.
  for (std::string_view boa : {"2026-12-16T11:33:55Z", "2026-12-16t11:33:55z", "2026-12-16T11:33:55.123456+01:00",
                               "2026-02-01T00:00:60-03:30", "2026-12-16 11:33:55Z"}) {
    EXPECT_TRUE(data_rfc3339_valida(boa)) << boa;
  }
  // Rejected forms: a date without time, no zone, month 13, hour 24, a dot without digits, an
  // offset without a colon, and characters after the zone.
  for (std::string_view ruim : {"", "2026-12-16", "2026-12-16T11:33:55", "2026-13-16T11:33:55Z",
                                "2026-12-16T24:00:00Z", "2026-12-16T11:33:55.Z", "2026-12-16T11:33:55+0100",
                                "2026-12-16T11:33:55Z ", "2026-12-16T11:33:55+01:00x"}) {
    EXPECT_FALSE(data_rfc3339_valida(ruim)) << ruim;
  }
}

TEST(ComentarioAssinado, NomeiaAVersaoEAPlataformaOferecidas) {
  // The manifest offers "v0.32.0", stored as "0.32.0", for linux-x86_64.
  auto m = ler_manifesto(manifesto().dump(), kAlvoDaAtualizacao);
  ASSERT_TRUE(m) << m.erro();
  struct Caso {
    const char* comentario;
    const char* erro;  // nullptr: admitted
  };
  for (const Caso& c : {
           // The first two cases pass. Extra fields such as timestamp and file are ignored, field
           // order and tabs do not matter, and a leading 'v' on the signed version is accepted.
           // The later cases show that duplicates fail even when both values are equal, and that a
           // field only counts when its text begins with the name.
           Caso{"timestamp:1 file:vandrel.tar.gz version:0.32.0 platform:linux-x86_64", nullptr},
           Caso{"platform:linux-x86_64\tversion:v0.32.0", nullptr},
           Caso{"version:0.30.0 platform:linux-x86_64", "is for version 0.30.0, not for the offered 0.32.0"},
           Caso{"version:0.32.0-rc.1 platform:linux-x86_64", "is for version 0.32.0-rc.1"},
           Caso{"version:0.32 platform:linux-x86_64", "is for version 0.32,"},
           Caso{"version:0.32.0 platform:windows-x86_64", "platform windows-x86_64, not for linux-x86_64"},
           Caso{"timestamp:1 file:vandrel.tar.gz", "does not name its version and platform"},
           Caso{"version:0.32.0", "does not name its version and platform"},
           Caso{"version: platform:linux-x86_64", "does not name"},
           Caso{"meuversion:0.32.0 platform:linux-x86_64", "does not name"},
           Caso{"file:version:0.32.0 platform:linux-x86_64", "does not name"},
           Caso{"version:0.32.0 version:0.30.0 platform:linux-x86_64", "more than one version"},
           Caso{"version:0.32.0 platform:linux-x86_64 platform:linux-x86_64", "more than one platform"},
           Caso{"", "does not name"},
       }) {
    auto r = conferir_comentario_assinado(c.comentario, m.valor(), kAlvoDaAtualizacao);
    if (!c.erro) {
      EXPECT_TRUE(r) << c.comentario << ": " << r.erro();
    } else {
      ASSERT_FALSE(r) << c.comentario;
      EXPECT_NE(r.erro().find(c.erro), std::string::npos) << c.comentario << ": " << r.erro();
    }
  }
}

}  // namespace
}  // namespace shell
