#!/usr/bin/env bash
# Draws the workbench's pictures (tool-bar, tree and button icons, the splash picture) with
# ImageMagick and writes them next to this script. The PNG and BMP files are kept in the
# repository, so building needs none of this; run it again after changing a drawing.
#
# Each icon is drawn on a canvas four times its size and scaled down once, which gives clean
# anti-aliased edges at the size the tool bar shows (37 x 37).
set -euo pipefail
cd "$(dirname "$0")"

CONVERT=${CONVERT:-convert}
S=148 # drawing canvas of a 37 x 37 icon
FONT=DejaVu-Sans-Bold

# Palette
INK='#1f2d3d'
BLUE='#2f6fd6'
BLUE_DARK='#1d4a99'
GREEN='#2e9e47'
GREEN_DARK='#1f6e31'
RED='#d43c32'
ORANGE='#e88a1a'
YELLOW='#f2c230'
PAPER='#fbfbf7'
GREY='#8a96a3'

# icon NAME SIZE DRAW-ARGS...: draws on a 4x canvas and writes NAME at SIZE x SIZE.
icon() {
    local name=$1 size=$2
    shift 2
    local canvas=$((size * 4))
    "$CONVERT" -size "${canvas}x${canvas}" xc:none -strokewidth 6 "$@" \
        -filter Lanczos -resize "${size}x${size}" -strip "PNG32:${name}"
}

# A sheet of paper with a folded corner, the base of the document icons.
PAGE=(-fill "$PAPER" -stroke "$INK" -draw "polygon 28,10 94,10 122,38 122,138 28,138 28,10"
      -fill '#dfe3e8' -draw "polygon 94,10 94,38 122,38")

# --- Tool bar and menu ---------------------------------------------------------------------
icon new.png 37 "${PAGE[@]}" \
    -stroke none -fill "$GREEN" -draw "roundrectangle 84,70 104,140 4,4" \
    -draw "roundrectangle 59,95 129,115 4,4"

icon open.png 37 \
    -fill '#d9a21b' -stroke "$INK" -draw "polygon 10,34 52,34 62,46 126,46 126,126 10,126" \
    -fill "$YELLOW" -draw "polygon 10,126 34,66 140,66 118,126"

FLOPPY=(-fill "$BLUE" -stroke "$INK" -draw "polygon 14,14 118,14 134,30 134,134 14,134"
        -fill "$PAPER" -draw "rectangle 36,14 106,56" -fill "$BLUE_DARK" -stroke none
        -draw "rectangle 84,22 98,48" -fill "$PAPER" -stroke "$INK" -draw "rectangle 32,78 116,134")

icon save.png 37 "${FLOPPY[@]}" \
    -stroke "$GREY" -strokewidth 6 -draw "line 44,96 104,96" -draw "line 44,114 104,114"

icon save_ir.png 37 "${FLOPPY[@]}" \
    -stroke none -fill "$INK" -font "$FONT" -pointsize 50 -gravity center \
    -draw "text 0,32 '01'"

icon build.png 37 \
    -fill "$GREY" -stroke "$INK" -draw "polygon 30,30 92,30 112,48 112,66 30,66" \
    -fill '#b7772b' -draw "roundrectangle 56,66 76,138 6,6" \
    -fill "$GREEN" -stroke "$INK" -draw "polygon 96,84 140,112 96,140"

icon compile.png 37 "${PAGE[@]}" \
    -stroke "$GREY" -strokewidth 6 -draw "line 44,40 84,40" -draw "line 44,58 104,58" \
    -stroke "$INK" -strokewidth 6 -fill "$ORANGE" \
    -draw "polygon 58,78 90,78 90,104 108,104 74,136 40,104 58,104"

icon link.png 37 \
    -fill none -stroke "$BLUE" -strokewidth 16 \
    -draw "roundrectangle 12,52 84,96 22,22" \
    -stroke "$GREEN" -draw "roundrectangle 64,52 136,96 22,22"

icon analyze.png 37 \
    -fill none -stroke "$INK" -strokewidth 6 -draw "polyline 14,14 14,134 138,134" \
    -stroke "$INK" -strokewidth 5 -fill "$BLUE" -draw "rectangle 30,84 54,128" \
    -fill "$GREEN" -draw "rectangle 64,50 88,128" \
    -fill "$ORANGE" -draw "rectangle 98,22 122,128"

icon debug.png 37 \
    -stroke "$INK" -strokewidth 7 -fill none \
    -draw "line 40,62 14,48" -draw "line 108,62 134,48" \
    -draw "line 36,92 10,92" -draw "line 112,92 138,92" \
    -draw "line 40,120 16,138" -draw "line 108,120 132,138" \
    -draw "line 62,28 50,10" -draw "line 86,28 98,10" \
    -fill "$INK" -strokewidth 5 -draw "ellipse 74,38 22,16 0,360" \
    -fill "$RED" -draw "ellipse 74,94 38,48 0,360" \
    -stroke "$INK" -strokewidth 5 -draw "line 74,48 74,140"

icon info.png 37 \
    -fill "$BLUE" -stroke "$BLUE_DARK" -draw "circle 74,74 74,8" \
    -stroke none -fill white -draw "circle 74,40 74,28" \
    -draw "roundrectangle 62,60 86,120 6,6"

# --- Docks and tabs --------------------------------------------------------------------------
TEXT_TILE=(-fill "$PAPER" -stroke "$INK" -draw "roundrectangle 8,16 140,132 14,14"
           -stroke none -font "$FONT" -gravity center)

icon llvm.png 37 "${TEXT_TILE[@]}" -fill "$BLUE" -pointsize 70 -draw "text 0,2 'IR'"

icon asm.png 37 "${TEXT_TILE[@]}" -fill "$ORANGE" -pointsize 54 -draw "text 0,2 'ASM'"

icon code.png 37 "${PAGE[@]}" \
    -stroke none -fill "$BLUE" -font "$FONT" -pointsize 60 -gravity center \
    -draw "text 0,10 '{ }'"

# --- Kernels, arguments and variables ----------------------------------------------------------
icon kernel.png 37 \
    -stroke "$INK" -strokewidth 8 \
    -draw "line 50,10 50,138" -draw "line 74,10 74,138" -draw "line 98,10 98,138" \
    -draw "line 10,50 138,50" -draw "line 10,74 138,74" -draw "line 10,98 138,98" \
    -fill "$ORANGE" -strokewidth 6 -draw "roundrectangle 28,28 120,120 10,10" \
    -stroke none -fill white -font "$FONT" -pointsize 64 -gravity center -draw "text 0,0 'K'"

icon kernel_arg.png 37 \
    -fill "$GREEN" -stroke "$GREEN_DARK" -draw "polygon 74,12 136,74 74,136 12,74" \
    -stroke none -fill white -font "$FONT" -pointsize 66 -gravity center -draw "text 0,-6 'a'"

icon buffer.png 37 \
    -fill "$BLUE" -stroke "$INK" -strokewidth 5 \
    -draw "rectangle 10,50 50,98" -draw "rectangle 50,50 90,98" -draw "rectangle 90,50 130,98" \
    -fill "$PAPER" -draw "rectangle 130,50 140,98"

icon image.png 37 \
    -fill '#cfe6fb' -stroke "$INK" -draw "rectangle 10,22 138,126" \
    -stroke none -fill "$YELLOW" -draw "circle 102,52 102,38" \
    -fill "$GREEN" -draw "polygon 14,122 58,62 84,96 100,80 134,122"

icon sampler.png 37 \
    -fill "$PAPER" -stroke "$GREY" -strokewidth 4 \
    -draw "rectangle 10,10 54,54" -draw "rectangle 54,10 98,54" \
    -draw "rectangle 10,54 54,98" -draw "rectangle 54,54 98,98" \
    -fill none -stroke "$BLUE_DARK" -strokewidth 12 -draw "circle 74,74 74,38" \
    -strokewidth 16 -draw "line 100,100 136,136" \
    -stroke none -fill "$BLUE" -draw "circle 74,74 74,62"

icon struct_16x16.png 16 \
    -fill "$PAPER" -stroke "$INK" -strokewidth 5 -draw "rectangle 6,6 58,58" \
    -stroke none -fill "$ORANGE" -draw "rectangle 6,6 58,20" \
    -fill "$INK" -draw "rectangle 14,28 50,34" -draw "rectangle 14,42 40,48"

# --- Buttons -------------------------------------------------------------------------------------
icon plus.png 37 \
    -stroke none -fill "$GREEN" -draw "roundrectangle 62,18 86,130 6,6" \
    -draw "roundrectangle 18,62 130,86 6,6"

icon up.png 37 \
    -fill "$BLUE" -stroke "$BLUE_DARK" -draw "polygon 74,14 134,80 96,80 96,134 52,134 52,80 14,80"

icon down.png 37 \
    -fill "$BLUE" -stroke "$BLUE_DARK" -draw "polygon 74,134 134,68 96,68 96,14 52,14 52,68 14,68"

icon cancel.png 37 \
    -fill "$RED" -stroke '#9c241c' -draw "circle 74,74 74,10" \
    -stroke white -strokewidth 16 -draw "line 50,50 98,98" -draw "line 98,50 50,98"

icon refresh.png 37 \
    -fill none -stroke "$GREEN" -strokewidth 16 -draw "arc 22,22 126,126 -60,210" \
    -stroke none -fill "$GREEN" -draw "polygon 88,6 136,40 84,62"

icon page_left_one.png 37 \
    -fill "$BLUE" -stroke "$BLUE_DARK" -draw "polygon 106,18 106,130 38,74"

icon page_right_one.png 37 \
    -fill "$BLUE" -stroke "$BLUE_DARK" -draw "polygon 42,18 42,130 110,74"

icon page_left_all.png 37 \
    -fill "$BLUE" -stroke "$BLUE_DARK" -draw "rectangle 14,18 30,130" \
    -draw "polygon 90,18 90,130 36,74" -draw "polygon 140,18 140,130 86,74"

icon page_right_all.png 37 \
    -fill "$BLUE" -stroke "$BLUE_DARK" -draw "rectangle 118,18 134,130" \
    -draw "polygon 58,18 58,130 112,74" -draw "polygon 8,18 8,130 62,74"

icon Android32x32.png 32 \
    -stroke none -fill '#7cb342' \
    -draw "path 'M 24,58 A 40,40 0 0,1 104,58 Z'" \
    -draw "roundrectangle 24,62 104,104 8,8" \
    -draw "roundrectangle 8,62 20,96 6,6" -draw "roundrectangle 108,62 120,96 6,6" \
    -draw "roundrectangle 40,100 54,124 6,6" -draw "roundrectangle 74,100 88,124 6,6" \
    -stroke '#7cb342' -strokewidth 5 -draw "line 40,22 32,10" -draw "line 88,22 96,10" \
    -stroke none -fill white -draw "circle 48,40 48,34" -draw "circle 80,40 80,34"

# --- Debugger stepping tool bar ---------------------------------------------------------------
# The work they act on, bottom left: one item, a group (2 x 2) or the whole kernel (3 x 3).
cells() {
    local n=$1 size=$((60 / $1)) i j
    for ((i = 0; i < n; i++)); do
        for ((j = 0; j < n; j++)); do
            local x=$((8 + i * size)) y=$((80 + j * size))
            printf -- '-draw\nrectangle %d,%d %d,%d\n' "$x" "$y" $((x + size - 4)) $((y + size - 4))
        done
    done
}

step_icon() { # a curved arrow stepping over one line
    local name=$1 n=$2
    mapfile -t work < <(cells "$n")
    icon "$name" 37 \
        -fill none -stroke "$BLUE" -strokewidth 12 -draw "arc 30,20 126,100 180,360" \
        -stroke none -fill "$BLUE" -draw "polygon 106,56 142,56 124,86" \
        -fill "$ORANGE" -stroke "$INK" -strokewidth 3 "${work[@]}"
}

run_icon() { # a play triangle
    local name=$1 n=$2
    mapfile -t work < <(cells "$n")
    icon "$name" 37 \
        -fill "$GREEN" -stroke "$GREEN_DARK" -draw "polygon 64,8 140,52 64,96" \
        -fill "$ORANGE" -stroke "$INK" -strokewidth 3 "${work[@]}"
}

step_icon wvj_step_work_item.png 1
step_icon wvj_step_work_group.png 2
step_icon wvj_step_kernel.png 3
run_icon wvj_run_work_item.png 1
run_icon wvj_run_work_group.png 2
run_icon wvj_run_kernel.png 3

icon wvj_stop.png 37 \
    -fill "$RED" -stroke '#9c241c' -draw "roundrectangle 22,22 126,126 12,12"

# --- Splash and about-box background ----------------------------------------------------------
# Dark enough below for the about box's white version text.
"$CONVERT" -size 480x300 gradient:'#24476e'-'#0d1b2c' \
    -fill none -stroke '#ffffff22' -strokewidth 2 \
    -draw "polyline 300,40 340,17 380,40 380,86 340,109 300,86 300,40" \
    -draw "polyline 380,86 420,63 460,86 460,132 420,155 380,132 380,86" \
    -draw "polyline 300,132 340,109 380,132 380,178 340,201 300,178 300,132" \
    -stroke none -fill white -font "$FONT" -pointsize 64 -draw "text 36,126 'Vornak'" \
    -fill '#9cc3ee' -font DejaVu-Sans -pointsize 24 -draw "text 40,164 'for OpenCL API'" \
    -fill '#e88a1a' -draw "rectangle 40,184 200,188" \
    -type TrueColor -strip BMP3:splash.bmp

echo "pictures written to $(pwd)"
