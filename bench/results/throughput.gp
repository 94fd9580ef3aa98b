set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 149.3
1024 2565.36
65536 10895.2
1048576 11607.9
EOD
$s1 << EOD
64 232.1
1024 769.649
65536 8869.26
1048576 28502.7
EOD
$s2 << EOD
64 1.62866
1024 25.2323
65536 1210.41
1048576 8559.14
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 132.597
1024 2316.21
65536 7691.1
1048576 13064.5
EOD
$s4 << EOD
64 103.144
1024 547.947
65536 1769.12
1048576 4257.39
EOD
$s5 << EOD
64 1.33343
1024 21.6928
65536 1019.78
1048576 2072.47
EOD
$s6 << EOD
64 442.406
1024 8215.54
65536 5754.51
1048576 5759.18
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 168.267
1024 2084.77
65536 5511.36
1048576 3904.44
EOD
$s8 << EOD
64 103.504
1024 355.88
65536 1602.56
1048576 3920.04
EOD
$s9 << EOD
64 1.03952
1024 16.4493
65536 894.558
1048576 2705.3
EOD
$s10 << EOD
64 125.077
1024 1085.09
65536 2820.13
1048576 2974.14
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s9 using 1:2 with linespoints lw 2 title "NNG tcp", $s10 using 1:2 with linespoints lw 2 title "asio tcp"
$s11 << EOD
64 9.13716
1024 139.925
51200 3045.38
EOD
$s12 << EOD
64 9.1349
1024 128.383
51200 3452.7
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s11 using 1:2 with linespoints lw 2 title "ours net.udp://", $s12 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
