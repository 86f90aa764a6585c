# What the source checks of scripts/ share: C++ text with its comments and
# literals blanked out, and bracket matching over it.
package SourceScan;
use strict;
use warnings;
use Exporter 'import';
our @EXPORT_OK = qw(blank strip match_bracket);

# `$s` with every character but the line breaks turned into a space.
sub blank {
  my ($s) = @_;
  $s =~ s/[^\n]/ /g;
  return $s;
}

# Replaces comments, string and character literals by spaces, keeping the
# line breaks, so that brackets and operators in them are not seen.
sub strip {
  my ($text) = @_;
  $text =~ s{(//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\2"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')}{blank($1)}gse;
  return $text;
}

# Index of the bracket matching the one at $i, scanning in direction $dir;
# -1 when there is none.
sub match_bracket {
  my ($t, $i, $dir) = @_;
  my $depth = 0;
  for (my $j = $i; $j >= 0 && $j < length $t; $j += $dir) {
    my $c = substr($t, $j, 1);
    if ($c =~ /[([{]/) { $depth += $dir > 0 ? 1 : -1 }
    elsif ($c =~ /[)\]}]/) { $depth += $dir > 0 ? -1 : 1 }
    return $j if $depth == 0;
  }
  return -1;
}

1;
