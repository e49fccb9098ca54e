# Blanks the payload of every video PES (PID 0x100) that shows from $ARGV[2] s after the first one
# on, $ARGV[0] to $ARGV[1]: the packets and their timestamps stay, no picture decodes from them.
use strict;
local $/; open(my $in, "<", $ARGV[0]) or die; binmode $in; my $d = <$in>;
my ($first, $damaging) = (undef, 0);
for (my $at = 0; $at + 188 <= length($d); $at += 188) {
  my @h = unpack("C4", substr($d, $at, 4));
  next unless (($h[1] & 0x1f) << 8 | $h[2]) == 0x100;
  my $start = 4;
  $start += 1 + ord(substr($d, $at + 4, 1)) if $h[3] & 0x20;
  next unless $h[3] & 0x10 && $start < 188;
  my $skip = 0;
  if ($h[1] & 0x40) {
    my @p = unpack("C14", substr($d, $at + $start, 14));
    my $pts = (($p[9] >> 1) & 7) * 2**30 + $p[10] * 2**22 + ($p[11] >> 1) * 2**15 + $p[12] * 2**7 + ($p[13] >> 1);
    $first //= $pts;
    $damaging = ($pts - $first) >= $ARGV[2] * 90000;
    $skip = 9 + $p[8];
  }
  substr($d, $at + $start + $skip, 188 - $start - $skip) = "\0" x (188 - $start - $skip) if $damaging;
}
open(my $o, ">", $ARGV[1]) or die; binmode $o; print $o $d;
