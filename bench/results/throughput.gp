set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 744.497
1024 6540.28
65536 45450.5
1048576 72474.2
EOD
$s1 << EOD
64 102.709
1024 2087.64
65536 9024.72
1048576 26115.7
EOD
$s2 << EOD
64 0.955101
1024 14.9095
65536 864.463
1048576 5062.95
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 421.14
1024 1962.06
65536 9539.75
1048576 9304.08
EOD
$s4 << EOD
64 107.652
1024 657.06
65536 951.892
1048576 3253.17
EOD
$s5 << EOD
64 1.01216
1024 16.0433
65536 859.815
1048576 2080.1
EOD
$s6 << EOD
64 3467.71
1024 13897.1
65536 32633.7
1048576 16554.7
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 420.758
1024 1397.82
65536 3925.15
1048576 4030.5
EOD
$s8 << EOD
64 354.083
1024 575.741
65536 797.822
1048576 874.776
EOD
$s9 << EOD
64 99.2385
1024 590.654
65536 1780.17
1048576 3552.9
EOD
$s10 << EOD
64 0.555407
1024 8.27717
65536 404.904
1048576 1844.27
EOD
$s11 << EOD
64 157.461
1024 1110.64
65536 1790.21
1048576 1761.16
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ours net.tls://", $s9 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s10 using 1:2 with linespoints lw 2 title "NNG tcp", $s11 using 1:2 with linespoints lw 2 title "asio tcp"
$s12 << EOD
64 319.443
1024 3151.76
51200 5312.21
EOD
$s13 << EOD
64 9.73322
1024 157.828
51200 4079.36
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s12 using 1:2 with linespoints lw 2 title "ours net.udp://", $s13 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
