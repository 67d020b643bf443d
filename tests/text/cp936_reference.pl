#!/usr/bin/perl
# Writes Perl Encode's table of Microsoft's code page 936, an implementation independent
# of ICU: one line per byte and per double-byte code, "<bytes in hex> <code point in hex>",
# or "<bytes in hex> -" where the table has no character.
use strict;
use warnings;
use Encode qw(decode FB_QUIET);

my $out = shift or die "usage: cp936_reference.pl <output file>\n";
open(my $fh, '>', $out) or die "$out: $!\n";

sub entry {
  my ($bytes) = @_;
  my $copy = $bytes;
  my $chars = decode('cp936', $copy, FB_QUIET);
  my $code = length($chars) == 1 && $copy eq '' ? sprintf('%04X', ord $chars) : '-';
  printf $fh "%s %s\n", uc unpack('H*', $bytes), $code;
}

entry(chr $_) for 0x00 .. 0xFF;
for my $lead (0x81 .. 0xFE) {
  for my $trail (0x40 .. 0xFE) {
    entry(chr($lead) . chr($trail)) unless $trail == 0x7F;
  }
}
close($fh) or die "$out: $!\n";
