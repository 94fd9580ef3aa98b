set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 138.633
1024 2754.07
65536 7301.78
1048576 7345.08
EOD
$s1 << EOD
64 205.799
1024 1771.58
65536 9674.79
1048576 26034.5
EOD
$s2 << EOD
64 1.69887
1024 23.8058
65536 1076.66
1048576 8044.61
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 144.926
1024 2373.66
65536 7727.63
1048576 5573.5
EOD
$s4 << EOD
64 102.424
1024 619.775
65536 1870.59
1048576 4472.16
EOD
$s5 << EOD
64 1.36816
1024 23.4503
65536 1053.14
1048576 2078.4
EOD
$s6 << EOD
64 475.671
1024 3426.41
65536 12043.4
1048576 6265.26
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 145.999
1024 1840.97
65536 3313.4
1048576 3178.95
EOD
$s8 << EOD
64 96.9999
1024 397.827
65536 1706.41
1048576 4392.95
EOD
$s9 << EOD
64 1.03497
1024 17.3053
65536 909.493
1048576 2803.62
EOD
$s10 << EOD
64 72.7802
1024 1190.7
65536 2982.67
1048576 2489.64
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s9 using 1:2 with linespoints lw 2 title "NNG tcp", $s10 using 1:2 with linespoints lw 2 title "asio tcp"
$s11 << EOD
64 9.03035
1024 137.328
51200 2391.96
EOD
$s12 << EOD
64 9.83138
1024 144.203
51200 3165.7
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s11 using 1:2 with linespoints lw 2 title "ours net.udp://", $s12 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
