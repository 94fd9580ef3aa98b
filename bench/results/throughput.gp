set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 102.195
1024 2312.9
65536 17979.4
1048576 78196.2
EOD
$s1 << EOD
64 261.309
1024 1700.07
65536 8490.11
1048576 28396.2
EOD
$s2 << EOD
64 0.836
1024 12.8535
65536 749.855
1048576 4094.16
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 75.9405
1024 1179.66
65536 5112.65
1048576 5264.66
EOD
$s4 << EOD
64 98.8547
1024 576.857
65536 951.675
1048576 2780.39
EOD
$s5 << EOD
64 0.924251
1024 15.0665
65536 877.231
1048576 1867.31
EOD
$s6 << EOD
64 888.278
1024 10377.1
65536 17516.9
1048576 15750.2
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 118.693
1024 1308.08
65536 3818.11
1048576 3455.38
EOD
$s8 << EOD
64 141.185
1024 507.551
65536 933.626
1048576 725.331
EOD
$s9 << EOD
64 80.2324
1024 339.465
65536 1553.48
1048576 3323.28
EOD
$s10 << EOD
64 0.50303
1024 7.92464
65536 378.156
1048576 1741.46
EOD
$s11 << EOD
64 147.182
1024 1131.46
65536 1770.85
1048576 1215.95
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ours net.tls://", $s9 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s10 using 1:2 with linespoints lw 2 title "NNG tcp", $s11 using 1:2 with linespoints lw 2 title "asio tcp"
$s12 << EOD
64 12.2959
1024 208.645
51200 5458.72
EOD
$s13 << EOD
64 9.20755
1024 154.271
51200 4916.72
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s12 using 1:2 with linespoints lw 2 title "ours net.udp://", $s13 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
