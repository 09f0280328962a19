#!/usr/bin/env python3
"""Writes the PNG seeds of fuzz_png: small images of the kinds a page may
draw as a badge, plus the malformed ones the decoder must refuse. The
output is checked in; run again after changing this file."""
import os
import struct
import sys
import zlib

PASTA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_png")


def bloco(tipo, dados):
    corpo = tipo + dados
    return struct.pack(">I", len(dados)) + corpo + struct.pack(">I", zlib.crc32(corpo) & 0xFFFFFFFF)


def ihdr(largura, altura, bits, cor, entrelacado=0):
    return bloco(b"IHDR", struct.pack(">IIBBBBB", largura, altura, bits, cor, 0, 0, entrelacado))


def linhas(largura, altura, bits, cor, pixel):
    """Per row filter byte 0, then the packed samples of pixel(x, y) (a tuple)."""
    saida = bytearray()
    for y in range(altura):
        saida.append(0)
        if bits < 8:
            acumulado, usados = 0, 0
            for x in range(largura):
                acumulado = (acumulado << bits) | pixel(x, y)[0]
                usados += bits
                if usados == 8:
                    saida.append(acumulado)
                    acumulado, usados = 0, 0
            if usados:
                saida.append(acumulado << (8 - usados))
        else:
            for x in range(largura):
                for amostra in pixel(x, y):
                    saida += amostra.to_bytes(bits // 8, "big")
    return bytes(saida)


# Adam7: start and step of each pass, as (x0, y0, dx, dy).
PASSOS = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def entrelacar(largura, altura, bits, cor, pixel):
    saida = b""
    for x0, y0, dx, dy in PASSOS:
        l = len(range(x0, largura, dx))
        a = len(range(y0, altura, dy))
        if l and a:
            saida += linhas(l, a, bits, cor, lambda x, y: pixel(x0 + x * dx, y0 + y * dy))
    return saida


def png(largura, altura, bits, cor, pixel, extra=(), entrelacado=False, fim=True):
    gerar = entrelacar if entrelacado else linhas
    dados = b"\x89PNG\r\n\x1a\n" + ihdr(largura, altura, bits, cor, int(entrelacado))
    for tipo, conteudo in extra:
        dados += bloco(tipo, conteudo)
    dados += bloco(b"IDAT", zlib.compress(gerar(largura, altura, bits, cor, pixel), 9))
    if fim:
        dados += bloco(b"IEND", b"")
    return dados


def main():
    os.makedirs(PASTA, exist_ok=True)
    sementes = {
        "1x1_rgba.png": png(1, 1, 8, 6, lambda x, y: (220, 30, 40, 255)),
        "32x32_rgba.png": png(32, 32, 8, 6, lambda x, y: (x * 8, y * 8, 128, 255 if (x - 16) ** 2 + (y - 16) ** 2 < 200 else 0)),
        "16x16_rgb.png": png(16, 16, 8, 2, lambda x, y: (x * 16, 255 - y * 16, 0)),
        "16x16_paleta_trns.png": png(
            16, 16, 4, 3, lambda x, y: ((x + y) % 3,),
            extra=[(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])), (b"tRNS", bytes([0, 128]))]),
        "8x8_cinza_1bit.png": png(8, 8, 1, 0, lambda x, y: ((x ^ y) & 1,)),
        "8x8_cinza_alfa.png": png(8, 8, 8, 4, lambda x, y: (x * 32, y * 32)),
        "8x8_cinza_trns.png": png(8, 8, 8, 0, lambda x, y: (x * 32,), extra=[(b"tRNS", struct.pack(">H", 0))]),
        "4x4_rgba_16bit.png": png(4, 4, 16, 6, lambda x, y: (x * 16000, y * 16000, 65535, 40000)),
        "4x4_cinza_16bit.png": png(4, 4, 16, 0, lambda x, y: ((x + y) * 8000,)),
        "9x9_entrelacado.png": png(9, 9, 8, 6, lambda x, y: (x * 28, y * 28, 200, 255), entrelacado=True),
        "64x8_largo_gama.png": png(
            64, 8, 8, 2, lambda x, y: (x * 4, 0, y * 32),
            extra=[(b"gAMA", struct.pack(">I", 45455)), (b"sRGB", b"\x00")]),
        "1x48_alto.png": png(1, 48, 8, 6, lambda x, y: (0, y * 5, 0, 255)),
        "32x32_truncado_apos_idat.png": png(32, 32, 8, 6, lambda x, y: (x, y, 0, 255), fim=False),
        # The header claims more than the decoder takes; the data is tiny.
        "enorme_declarado.png": b"\x89PNG\r\n\x1a\n" + ihdr(100000, 100000, 8, 6) + bloco(b"IDAT", zlib.compress(b"\x00" * 64)) + bloco(b"IEND", b""),
        "4097x1_lado_acima_do_limite.png": png(4097, 1, 1, 0, lambda x, y: (x & 1,)),
    }
    for nome, dados in sementes.items():
        with open(os.path.join(PASTA, nome), "wb") as f:
            f.write(dados)
    print(f"{len(sementes)} seeds written", file=sys.stderr)


if __name__ == "__main__":
    main()
