// The one-shot command line's usage text, as the program prints it for -h
// and after a wrong flag.
#pragma once

// The tests compare the program's error stream with this text byte for byte, after the error
// message if there is one, so a changed space, tab or flag order fails them. Flags stand in
// alphabetical order, each description on its own line after four spaces and a tab, with text
// defaults in quotes and numbers without.
inline constexpr char cliUsage[] =
    "orvane [параметры] матч.dem[.bz2|.gz|.zst]\n"
    "  -after float\n"
    "    \tсекунд после последнего убийства (default 2)\n"
    "  -before float\n"
    "    \tсекунд до первого убийства (default 4)\n"
    "  -format string\n"
    "    \tmp4 (запись CS2), dem, json или radar (default \"mp4\")\n"
    "  -gap float\n"
    "    \tмаксимальный интервал между убийствами, с (default 8)\n"
    "  -mesh string\n"
    "    \tлокальная геометрия карты (.mesh AWMH) для 3D от первого лица\n"
    "  -min int\n"
    "    \tминимум убийств в серии (default 2)\n"
    "  -offset float\n"
    "    \tвремя в видео минус время в демо, с\n"
    "  -out string\n"
    "    \tпустая или новая папка для клипов и highlights.json (default \"highlights\")\n"
    "  -player string\n"
    "    \tник или SteamID64 (по умолчанию все)\n"
    "  -source string\n"
    "    \tисточник демо для Vexodeck, если не определён автоматически\n"
    "  -top int\n"
    "    \tсколько лучших серий оставить (0 — все) (default 5)\n"
    "  -video string\n"
    "    \tлокальная видеозапись матча со звуком\n";
