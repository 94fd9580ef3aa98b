set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 128.691
1024 1832.97
65536 2848.62
1048576 2863.81
EOD
$s1 << EOD
64 251.152
1024 1870
65536 5106.29
1048576 25189.4
EOD
$s2 << EOD
64 1.85202
1024 28.494
65536 1296.51
1048576 8082.97
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 185.464
1024 1972.39
65536 8416.93
1048576 3577.38
EOD
$s4 << EOD
64 100.822
1024 757.272
65536 1736.45
1048576 3244.2
EOD
$s5 << EOD
64 1.42006
1024 23.1427
65536 1032.9
1048576 2222.09
EOD
$s6 << EOD
64 274.751
1024 7959.62
65536 5137.08
1048576 17510.9
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 184.96
1024 1388.97
65536 2919.34
1048576 2114.02
EOD
$s8 << EOD
64 94.1375
1024 430.301
65536 1764.49
1048576 4268.52
EOD
$s9 << EOD
64 1.14268
1024 18.5537
65536 923.914
1048576 2963.25
EOD
$s10 << EOD
64 128.155
1024 1034.68
65536 2173.82
1048576 3396.19
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s9 using 1:2 with linespoints lw 2 title "NNG tcp", $s10 using 1:2 with linespoints lw 2 title "asio tcp"
$s11 << EOD
64 8.76205
1024 138.187
51200 2565.61
EOD
$s12 << EOD
64 8.17283
1024 148.211
51200 2866.14
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s11 using 1:2 with linespoints lw 2 title "ours net.udp://", $s12 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
